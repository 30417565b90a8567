// The web park's own pages. Both keep the login token in this origin's storage under "wisp_token",
// which is where the desktop program looks for it and leaves it.

const HEAD = (title) => `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>${title}</title>
<style>
body{font:14px/1.5 "PingFang SC","Microsoft YaHei",sans-serif;background:#FBF6E9;color:#3A332C;margin:0;padding:24px}
h1{font:600 20px "Songti SC","SimSun",serif;color:#8C2A20;margin:0 0 12px}
.box{background:#fff;border:1px solid rgba(110,90,60,.18);border-radius:10px;padding:12px 14px;margin:0 0 14px;max-width:640px}
input,button{font:inherit;padding:5px 10px;border-radius:7px;border:1px solid rgba(110,90,60,.3)}
button{background:#B23A2C;color:#FBF3E0;border-color:#8C2A20;cursor:pointer}
#room{height:220px;overflow:auto;background:#F1E8D4;border-radius:8px;padding:6px 8px}
.who{color:#8C2A20;font-weight:600;margin-right:6px}.sys{color:#8A7C64;font-style:italic}
#people li{margin:2px 0}.err{color:#B23A2C;min-height:1.4em}
</style></head><body>`;

export function parkPage() {
  return HEAD('乐园') + `
<h1>乐园</h1>
<div class="box" id="auth">
  <div id="outBox"><input id="login" placeholder="账号" autocomplete="username"> <input id="pass" type="password" placeholder="密码" autocomplete="current-password">
  <button id="doLogin">登录</button> <button id="doReg">注册</button><div class="err" id="err"></div></div>
  <div id="inBox" hidden>已登录：<b id="meName"></b>（ID <span id="meUid"></span>）
  <input id="note" placeholder="在做什么" maxlength="40"> <button id="saveNote">保存</button>
  <button id="newLook">换一身衣服</button> <button id="logout">退出</button></div>
</div>
<div class="box"><b>在线的人</b><ul id="people"></ul></div>
<div class="box"><b>大厅</b><div id="room"></div>
  <input id="say" maxlength="200" placeholder="说点什么" style="width:70%"> <button id="send">发送</button></div>
<div class="box" id="invites"></div>
<script>
const $ = (id) => document.getElementById(id);
const people = new Map();
let me = null, ws = null, retry = 0;
const tokenNow = () => { try { return localStorage.getItem('wisp_token') || ''; } catch (e) { return ''; } };
function line(cls, who, text) {
  const d = document.createElement('div'); d.className = cls;
  if (who) { const s = document.createElement('span'); s.className = 'who'; s.textContent = who; d.appendChild(s); }
  d.appendChild(document.createTextNode(text)); $('room').appendChild(d); $('room').scrollTop = 1e9;
}
function drawPeople() {
  const ul = $('people'); ul.textContent = '';
  for (const p of people.values()) {
    const li = document.createElement('li');
    li.textContent = (p.name || '朋友') + (p.at === 'desk' ? '（在桌面）' : '（在乐园）') + (p.note ? ' · ' + p.note : '');
    ul.appendChild(li);
  }
}
function drawMe() { $('outBox').hidden = !!me; $('inBox').hidden = !me; if (me) { $('meName').textContent = me.name; $('meUid').textContent = me.uid; } }
function send(o) { if (ws && ws.readyState === 1) { ws.send(JSON.stringify(o)); return true; } return false; }
function connect() {
  ws = new WebSocket(location.origin.replace(/^http/, 'ws') + '/');
  ws.onopen = () => { retry = 0; const tk = tokenNow(); if (tk) send({ t: 'login', token: tk, desk: false }); };
  ws.onclose = () => { retry++; setTimeout(connect, Math.min(8000, 700 * retry)); };
  ws.onmessage = (ev) => {
    let o; try { o = JSON.parse(ev.data); } catch (e) { return; }
    if (!o || typeof o !== 'object') return;
    switch (o.t) {
      case 'welcome':
        me = o.me || null; people.clear(); for (const p of o.players || []) people.set(p.id, p);
        $('room').textContent = ''; for (const m of o.chat || []) line('', m.name || '朋友', m.text);
        drawPeople(); drawMe(); break;
      case 'pjoin': case 'pupd': if (o.p && o.p.id) { people.set(o.p.id, o.p); drawPeople(); } break;
      case 'pleave': people.delete(o.id); drawPeople(); break;
      case 'chat': if (o.msg) line('', o.msg.name || '朋友', o.msg.text); break;
      case 'me': if (o.me) { me = o.me; drawMe(); } break;
      case 'acctOk': try { localStorage.setItem('wisp_token', o.token); } catch (e) {} send({ t: 'login', token: o.token, desk: false }); break;
      case 'acctFail': $('err').textContent = o.msg || '登录失败'; break;
      case 'loginFail': try { localStorage.removeItem('wisp_token'); } catch (e) {} me = null; drawMe(); break;
      case 'banned': $('err').textContent = o.msg || '这个账号被停用了'; me = null; drawMe(); break;
      case 'dwhisper': line('sys', (o.fromName || '朋友') + ' 悄悄说', o.text); break;
      case 'notice': case 'kicked': line('sys', '', o.text || '这个账号在别处登录了'); break;
      case 'dgSent': line('sys', '', '已约 ' + (o.name || '对方')); break;
      case 'dgNo': line('sys', '', (o.name || '对方') + ' 这次没空'); break;
      case 'dgInvite': {
        const d = document.createElement('div');
        d.textContent = ((o.from && o.from.name) || '有人') + ' 约你玩「' + (o.title || '游戏') + '」 ';
        const no = document.createElement('button'); no.textContent = '没空';
        no.onclick = () => { send({ t: 'dgDecline', from: o.from && o.from.id }); d.remove(); };
        d.appendChild(no); $('invites').appendChild(d); break;
      }
    }
  };
}
$('doLogin').onclick = () => send({ t: 'acctLogin', login: $('login').value.trim(), pass: $('pass').value });
$('doReg').onclick = () => send({ t: 'register', login: $('login').value.trim(), pass: $('pass').value });
$('logout').onclick = () => { try { localStorage.removeItem('wisp_token'); } catch (e) {} ws.close(); };
$('saveNote').onclick = () => send({ t: 'setLook', note: $('note').value });
$('newLook').onclick = () => {
  const c = () => '#' + Math.floor(Math.random() * 0xffffff).toString(16).padStart(6, '0');
  const ids = ['short', 'long', 'pony', 'twin', 'bun'];
  send({ t: 'setLook', outfit: { hair: { id: ids[Math.floor(Math.random() * ids.length)], color: c() }, top: { color: c() }, bottom: { color: c() }, shoes: { color: c() } } });
};
$('send').onclick = () => { const v = $('say').value.trim(); if (v && send({ t: 'chat', text: v })) $('say').value = ''; };
$('say').onkeydown = (e) => { if (e.key === 'Enter') $('send').onclick(); };
connect();
</script></body></html>`;
}

// The desk page: the desktop program opens it hidden to read, store or clear "wisp_token".
// It never touches the title, which carries the program's answer.
export function deskPage() {
  return HEAD('乐园 · 桌面') + `
<h1>乐园 · 桌面</h1>
<div class="box" id="state">…</div>
<script>
let tk = '';
try { tk = localStorage.getItem('wisp_token') || ''; } catch (e) {}
document.getElementById('state').textContent = tk ? '这台电脑上的乐园已登录。' : '这台电脑上的乐园还没登录。';
</script></body></html>`;
}
