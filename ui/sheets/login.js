// The login card; Esc closes it (there is no close button).
import { esc } from '../esc.js';
import { SIZE } from './tables.js';
import { onEnter, onClick, focusSoon } from './common.js';

// Which server the account lives on, whether it answers, and the way to another one.
function serverLine(S) {
  const link = S.link || {};
  const state = link.up ? '' : link.bad ? '（地址不对）' : link.tries ? '（连不上，正在重试）' : '（正在连接）';
  return `<div class="srv"><span>服务器 ${esc(S.serverHost || '')}${state}</span>`
    + '<button class="linkBtn" data-act="server">换服务器</button></div>';
}

export function renderLogin(S, api) {
  const html = '<div class="paper loginCard">'
    + '<h2>登录Nookvale</h2>'
    + '<p>和网页是同一个账号，没有就注册一个。</p>'
    + `<input id="acc" class="inp" placeholder="账号" autocomplete="username" value="${esc(S.loginAcc || '')}">`
    + `<input id="pass" class="inp" type="password" placeholder="密码" autocomplete="current-password" value="${esc(S.loginPass || '')}">`
    + '<div class="btns"><button class="btn primary" data-act="login">登录</button>'
    + '<button class="btn" data-act="reg">登记新账号</button></div>'
    + `<div class="err" id="lerr">${esc(S.loginErr || '')}</div>`
    + serverLine(S)
    + '</div>';

  function bind(root) {
    const acc = root.querySelector('#acc');
    const pass = root.querySelector('#pass');
    const login = () => api.login(acc.value.trim(), pass.value);
    onClick(root, '[data-act="login"]', login);
    onClick(root, '[data-act="reg"]', () => api.register(acc.value.trim(), pass.value));
    onEnter(pass, login);
    onClick(root, '[data-act="server"]', () => api.changeServer());
    // after a refused attempt the account and password are still there: the password is what to
    // check next
    focusSoon(acc.value ? pass : acc, 80, () => { if (pass.value) pass.select(); });
  }

  return { html, w: SIZE.login.w, h: SIZE.login.h, bind };
}
