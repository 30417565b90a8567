// Counts frames painted with a torn layout while the real program switches ball <-> bar:
// a frame is torn when the page is not frozen and its mode disagrees with the window's size.
// usage: node --experimental-websocket bench/ui/torn-frames.mjs [rounds]
import { startX, startApp, waitFor, sleep } from '../../tests/e2e/harness.mjs';

const rounds = Number(process.argv[2] || 10);
const x = await startX();
const app = await startApp(x);
try {
  await waitFor('the window', () => x.visible());
  await waitFor('the house', () => app.cdp.eval('!!document.querySelector("#ball svg")'));
  await app.cdp.eval(`(() => {
    window.__frames = { total: 0, torn: 0 };
    const tick = () => {
      const b = document.body.classList;
      if (!b.contains('geom-shift')) {
        const ballWindow = innerWidth <= 80;
        if (b.contains('mode-bar') === ballWindow) window.__frames.torn++;
      }
      window.__frames.total++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return 1;
  })()`);
  for (let i = 0; i < rounds; i++) {
    const r = x.windowRect();
    x.run('xdotool', ['mousemove', String(r.x + 34), String(r.y + 34), 'click', '1']);
    await waitFor('bar', () => app.cdp.eval('document.body.classList.contains("mode-bar") && innerWidth > 80'));
    await sleep(300);
    await app.cdp.eval(`document.getElementById('btnFold').click(); 1`);
    await waitFor('ball', () => app.cdp.eval('document.body.classList.contains("mode-ball") && innerWidth <= 80'));
    await sleep(300);
  }
  const f = await app.cdp.eval('window.__frames');
  console.log(`ball <-> bar switches: ${rounds * 2}`);
  console.log(`frames painted: ${f.total}, torn: ${f.torn} (${((100 * f.torn) / Math.max(1, f.total)).toFixed(2)} %)`);
} finally {
  await app.stop();
  x.stop();
}
