// A LAN share peer that speaks only the first wire form (each frame sealed alone, no request
// header of its own), written apart from the program so the program can be checked against it.
//
//   node old_peer.mjs serve FILE         prints a link to FILE on one line, serves it on
//                                        127.0.0.1 until stdin closes
//   node old_peer.mjs fetch LINK OUT     fetches LINK into OUT; prints {"head", "bytes"} as JSON,
//                                        or the failure on stderr with exit code 1
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';
import { closeSync, fstatSync, openSync, readSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';

const MAX_PLAIN = 1048576;
const MAX_HEAD = 8192;
const LIFETIME_MS = 120000; // a test that forgot us does not leave us running

function serve(file) {
  const token = randomBytes(16).toString('hex');
  const key = randomBytes(32);
  const server = createServer((socket) => {
    socket.setTimeout(20000, () => socket.destroy());
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = findHeadEnd(head);
      if (end < 0 && head.length <= MAX_HEAD) return;
      socket.off('data', onData);
      if (end < 0 || end > MAX_HEAD) return answer(socket, '400 Bad Request');
      respond(socket, head.subarray(0, end).toString('latin1'), token, key, file);
    };
    socket.on('data', onData);
    socket.on('error', () => {});
  });
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    process.stdout.write(`http://127.0.0.1:${port}/${token}#k=${key.toString('hex')}\n`);
  });
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
  setTimeout(() => process.exit(2), LIFETIME_MS).unref();
}

// The length through the blank line ("\r\n\r\n" or "\n\n" after the last line), or -1.
function findHeadEnd(buf) {
  let lineStart = 0;
  for (let i = 0; i < buf.length; i++) {
    if (buf[i] !== 0x0a) continue;
    const line = buf.subarray(lineStart, i + 1).toString('latin1');
    if (line === '\n' || line === '\r\n') return i + 1;
    lineStart = i + 1;
  }
  return -1;
}

function answer(socket, status) {
  socket.end(`HTTP/1.1 ${status}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
}

function respond(socket, head, token, key, file) {
  const lines = head.split('\r\n');
  const pieces = lines[0].split(' ');
  if (pieces.length < 2 || pieces[0] !== 'GET') return answer(socket, '400 Bad Request');
  const target = pieces[1].split('?')[0].replace(/^\/+/, '');
  if (!/^[0-9a-fA-F]{32}$/.test(target) || target !== token) return answer(socket, '404 Not Found');
  let start = 0n;
  for (const line of lines) {
    if (!line.toLowerCase().startsWith('range:')) continue;
    const value = line.slice(6).trim();
    if (!value.startsWith('bytes=') || !value.includes('-')) continue;
    const n = value.slice(6, value.indexOf('-')).trim();
    start = /^\d+$/.test(n) ? BigInt(n) : 0n;
  }
  const fd = openSync(file, 'r');
  const size = BigInt(fstatSync(fd).size);
  if (start >= size) {
    closeSync(fd);
    return answer(socket, '416 Range Not Satisfiable');
  }
  let h = 'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n';
  h += `Content-Length: ${size - start}\r\n`;
  if (start > 0n) h += `Content-Range: bytes ${start}-${size - 1n}/${size}\r\n`;
  h += 'Connection: close\r\n\r\n';
  socket.write(h, 'latin1');
  let position = Number(start);
  const buf = Buffer.alloc(MAX_PLAIN);
  const next = () => {
    const n = readSync(fd, buf, 0, MAX_PLAIN, position);
    if (n === 0) {
      closeSync(fd);
      return socket.end();
    }
    position += n;
    const nonce = randomBytes(12);
    const cipher = createCipheriv('aes-256-gcm', key, nonce);
    const body = Buffer.concat([cipher.update(buf.subarray(0, n)), cipher.final()]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(12 + n + 16);
    if (socket.write(Buffer.concat([length, nonce, body, cipher.getAuthTag()]))) setImmediate(next);
    else socket.once('drain', next);
  };
  next();
}

function fail(text) {
  process.stderr.write(`${text}\n`);
  process.exit(1);
}

function fetch(link, out) {
  const m = /^http:\/\/([^/:#]+):(\d+)\/([^#]*)#k=([0-9a-fA-F]{64})$/.exec(link.trim());
  if (!m) fail('bad link');
  const [, host, port, path, hex] = m;
  const key = Buffer.from(hex, 'hex');
  const socket = connect(Number(port), host);
  socket.setTimeout(30000, () => fail('timed out'));
  socket.on('error', (e) => fail(`connection: ${e.message}`));
  socket.on('connect', () => {
    socket.write(`GET /${path} HTTP/1.1\r\nHost: ${host}:${port}\r\nConnection: close\r\n\r\n`);
  });
  const chunks = [];
  socket.on('data', (c) => chunks.push(c));
  socket.on('end', () => {
    const all = Buffer.concat(chunks);
    const end = all.indexOf('\r\n\r\n');
    if (end < 0) fail('no head');
    const head = all.subarray(0, end + 4).toString('latin1');
    if (!head.split('\r\n')[0].includes(' 200')) fail(`status: ${head.split('\r\n')[0]}`);
    const plain = [];
    let at = end + 4;
    while (at + 4 <= all.length) {
      const len = all.readUInt32BE(at);
      if (len < 28 || len > 1048640) fail('frame length');
      if (at + 4 + len > all.length) fail('cut inside a frame');
      const frame = all.subarray(at + 4, at + 4 + len);
      const decipher = createDecipheriv('aes-256-gcm', key, frame.subarray(0, 12));
      decipher.setAuthTag(frame.subarray(len - 16));
      try {
        plain.push(decipher.update(frame.subarray(12, len - 16)), decipher.final());
      } catch {
        fail('tag');
      }
      at += 4 + len;
    }
    const data = Buffer.concat(plain);
    writeFileSync(out, data);
    process.stdout.write(`${JSON.stringify({ head, bytes: data.length })}\n`);
  });
}

const [mode, ...args] = process.argv.slice(2);
if (mode === 'serve' && args.length === 1) serve(args[0]);
else if (mode === 'fetch' && args.length === 2) fetch(args[0], args[1]);
else fail('usage: old_peer.mjs serve FILE | fetch LINK OUT');
