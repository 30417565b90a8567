// The yardstick: a bare `ws` broadcast server. Every text frame goes to every client, as the park's
// chat does, with the JSON made once per line.
import { WebSocketServer } from '../../server/node_modules/ws/wrapper.mjs';

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 16 * 1024 });
wss.on('connection', (ws) => {
  ws.on('message', (data) => {
    const s = JSON.stringify({ t: 'chat', msg: { from: 'x', name: 'x', text: String(data), at: Date.now() } });
    for (const c of wss.clients) c.send(s);
  });
});
wss.on('listening', () => console.log(`bare: listening (port ${wss.address().port})`));
