// End to end in real headless Chromium: the real server with Simulator.ldp and logging on,
// the private nginx with a self-signed certificate in front, the console opened over https
// and connected over wss; the server publishes to a private broker, which observers read
// through nginx's /mqtt. One grouped case walks through what an operator does; it saves
// build/tests/screenshots/console.png with live charts, console-offline.png while the
// server is away and console-not-authorised.png. A stand-in server refuses a booking
// link's token.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import {
  BUILD,
  freePort,
  launchChromium,
  makeCertificate,
  serverConfig,
  serverFolder,
  startBroker,
  startNginx,
  startServer,
  tempDir,
  writeLogFile,
} from './harness.mjs';

// The browser stands for a remote one: nginx takes its address from X-Forwarded-For (set
// by the test as a front load balancer would) and passes it on as X-Real-IP.
const BROWSER_ADDRESS = '10.20.30.40';
const HISTORY_RECORDS = 140000; // more than one reply holds
const LAB = 'e2e-lab';
const TOKEN = 'eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJhbm4iLCJyb2xlIjoiY29udHJvbGxlciJ9.c2lnbmF0dXJl';

// Answers every opening exchange with 4 (not authorised) and closes, as a server that
// checks tokens does; keeps the opening exchanges it got.
async function refusingServer(cert, key) {
  const hellos = [];
  const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) });
  const sockets = new WebSocketServer({ server });
  sockets.on('connection', (socket) =>
    socket.once('message', (data) => {
      hellos.push([...Buffer.from(data)]);
      socket.send(Buffer.from([4]));
      socket.close();
    }),
  );
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { hellos, port: server.address().port, close: () => (sockets.close(), server.close()) };
}

test('lab console through nginx over TLS in Chromium', { timeout: 170000 }, async () => {
  const dir = tempDir('console');
  const [brokerPort, brokerWsPort] = [await freePort(), await freePort()];
  const folder = serverFolder(path.join(dir, 'server'), serverConfig({ broker: { port: brokerPort, labId: LAB } }));
  writeLogFile(path.join(folder, 'Simulator_Ramp.log'), HISTORY_RECORDS);
  const { cert, key } = makeCertificate(dir);
  const serverPort = await freePort();
  const webPort = await freePort();
  let server = null;
  let nginx = null;
  let browser = null;
  let refusing = null;
  let broker = null;
  const pageErrors = [];
  try {
    broker = await startBroker({ tcpPort: brokerPort, wsPort: brokerWsPort });
    server = await startServer(folder, serverPort);
    await server.waitFor('Publishing live data');
    nginx = await startNginx(path.join(dir, 'nginx'), {
      port: webPort,
      serverPort,
      brokerWsPort,
      labId: LAB, // the site tells the console's observers where the lab publishes
      listenExtra: `ssl_certificate ${cert};\nssl_certificate_key ${key};\nset_real_ip_from 127.0.0.1;\nreal_ip_header X-Forwarded-For;`,
    });
    browser = await launchChromium();
    const context = await browser.newContext({
      ignoreHTTPSErrors: true,
      acceptDownloads: true,
      viewport: { width: 1500, height: 1100 },
      extraHTTPHeaders: { 'X-Forwarded-For': BROWSER_ADDRESS },
    });
    const url = `https://localhost:${webPort}/`;
    const controller = await context.newPage();
    controller.on('pageerror', (e) => pageErrors.push(e.message));
    const id = (name) => controller.getByTestId(name);
    const text = (name) => id(name).textContent();

    // Connect form: the page's own host over wss at /ws; connected as controller.
    await controller.goto(url);
    assert.equal(await id('url').inputValue(), `wss://localhost:${webPort}/ws`);
    await id('connect').click();
    await controller.waitForSelector('[data-testid="state"][data-state="connected"]', { timeout: 15000 });

    // Channel table with readable/writable flags and values that move.
    await controller.waitForFunction(() => /\d/.test(document.querySelector('[data-testid="value-Simulator_Sine"]').textContent));
    assert.equal(await id('channels').locator('tbody tr').count(), 4);
    const firstSine = await text('value-Simulator_Sine');
    await controller.waitForFunction((v) => document.querySelector('[data-testid="value-Simulator_Sine"]').textContent !== v, firstSine, { timeout: 10000 });

    // The controller writes the setpoint and reads it back.
    await controller.waitForSelector('[data-testid="write-Simulator_Setpoint"]:enabled', { timeout: 10000 });
    await id('write-Simulator_Setpoint').fill('12.5');
    await id('write-Simulator_Setpoint-set').click();
    await controller.waitForFunction(() => document.querySelector('[data-testid="value-Simulator_Setpoint"]').textContent === '12.5', null, { timeout: 10000 });
    assert.match(await text('control'), /in control/);
    assert.equal(await id('write-Simulator_Sine').count(), 0, 'a read-only channel has no write control');

    // An observer sees the same values, taken from the broker through /mqtt, and its live
    // chart is fed from there too, every sample arriving; its write controls stay disabled.
    const observer = await context.newPage();
    observer.on('pageerror', (e) => pageErrors.push(e.message));
    await observer.goto(`${url}?kind=observer&connect`);
    await observer.waitForFunction(() => document.querySelector('[data-testid="control-state"]').textContent.startsWith('observer'), null, { timeout: 15000 });
    await observer.waitForFunction(() => document.querySelector('[data-testid="value-Simulator_Setpoint"]').textContent === '12.5');
    await observer.waitForSelector('[data-testid="channels"][data-source="broker"]', { timeout: 10000 });
    assert.equal(await observer.getByTestId('write-Simulator_Setpoint').isDisabled(), true);
    assert.equal(await observer.getByTestId('write-Simulator_Setpoint-set').isDisabled(), true);
    assert.match(await observer.getByTestId('controllers').textContent(), new RegExp(BROWSER_ADDRESS.replaceAll('.', '\\.')));
    await observer.getByTestId('fast-channel').selectOption({ label: 'Simulator_Sine' });
    await observer.waitForFunction(() => window.orvexaConsole.fast.received > 0, null, { timeout: 15000 });
    const watched = () => observer.evaluate(() => ({ ...window.orvexaConsole.fast }));
    const start = await watched();
    await observer.waitForFunction((n) => window.orvexaConsole.fast.received > n + 2500, start.received, { timeout: 15000 });
    const followed = await watched();
    assert.equal(followed.source, 'broker', JSON.stringify(followed));
    assert.equal(followed.received, followed.lastSequence - followed.firstSequence + 1, JSON.stringify(followed));
    assert.equal(followed.gaps, 0);
    await observer.close();

    // A booking link's token: sent in the opening exchange, wiped from the address bar, kept
    // nowhere; a refusal reads "not authorised" and is not retried with the same token.
    refusing = await refusingServer(cert, key);
    const booked = await context.newPage();
    booked.on('pageerror', (e) => pageErrors.push(e.message));
    await booked.goto(`${url}?url=${encodeURIComponent(`wss://localhost:${refusing.port}/ws`)}&connect#token=${TOKEN}`);
    await booked.waitForSelector('[data-testid="state"][data-state="unauthorised"]', { timeout: 15000 });
    assert.match(await booked.getByTestId('state').textContent(), /^not authorised/);
    assert.match(await booked.getByTestId('errors').textContent(), /hello: not authorised \(answer 4\)/);
    assert.deepEqual(refusing.hellos, [[0, 100, 1, 0, TOKEN.length, ...Buffer.from(TOKEN)]]);
    const kept = await booked.evaluate(() => ({ href: location.href, stored: localStorage.length + sessionStorage.length, cookie: document.cookie }));
    assert.ok(!kept.href.includes('token') && !kept.href.includes('#'), kept.href);
    assert.deepEqual([kept.stored, kept.cookie], [0, '']);
    fs.mkdirSync(path.join(BUILD, 'tests/screenshots'), { recursive: true });
    await booked.screenshot({ path: path.join(BUILD, 'tests/screenshots/console-not-authorised.png') });
    await booked.close();

    // History: the sine as logged by the running server over the last hour, then the
    // whole log of the ramp, more than one reply holds: the read over wss brings the
    // oldest 131072 samples, one second apart.
    const history = () =>
      controller.evaluate(() => {
        const s = window.orvexaConsole.panels[1].shown;
        return { count: s.times.length, first: s.times[0], last: s.times[s.times.length - 1], increasing: s.times.every((t, i) => i === 0 || t > s.times[i - 1]) };
      });
    await id('history-channel').selectOption({ label: 'Simulator_Sine' });
    await id('history-load').click();
    await controller.waitForFunction(() => /Simulator_Sine: \d+ points/.test(document.querySelector('[data-testid="history-info"]').textContent), null, { timeout: 10000 });
    const sine = await history();
    assert.ok(sine.count >= 1 && Date.now() / 1000 - sine.last < 5, `the logged sine is recent (${JSON.stringify(sine)})`);
    await id('history-channel').selectOption({ label: 'Simulator_Ramp' });
    await id('history-span').selectOption('2147483647');
    await id('history-load').click();
    await controller.waitForFunction(() => /Simulator_Ramp: \d+ points/.test(document.querySelector('[data-testid="history-info"]').textContent), null, { timeout: 30000 });
    const ramp = await history();
    assert.equal(ramp.count, 131072, await text('errors'));
    assert.ok(ramp.increasing, 'history samples come oldest first');
    assert.equal(ramp.last - ramp.first, 131071);
    assert.equal(await controller.locator('[data-testid="history-chart"] canvas').count(), 1);

    // Live fast samples: the chart starts with what the server's buffer holds, then every
    // later sample arrives, none missing and none twice; its axis is the server's time.
    await id('fast-channel').selectOption({ label: 'Simulator_Sine' });
    const fast = () => controller.evaluate(() => ({ ...window.orvexaConsole.fast, latest: window.orvexaConsole.panels[2].latest, now: Date.now() / 1000 }));
    await controller.waitForFunction(() => window.orvexaConsole.fast.received > 0, null, { timeout: 15000 });
    const held = await fast();
    assert.ok(held.received > 100, `the first read brings the samples held (${held.received})`);
    await controller.waitForFunction((n) => window.orvexaConsole.fast.received > n + 2500, held.received, { timeout: 15000 });
    const live = await fast();
    assert.equal(live.received, live.lastSequence - live.firstSequence + 1, JSON.stringify(live));
    assert.equal(live.gaps, 0);
    assert.equal(live.restarts, 0);
    assert.ok(Math.abs(live.latest - live.now) < 2, `the newest sample at the server's time (${live.latest} at ${live.now})`);

    // An experiment: record the sine, stop, read back, download the CSV.
    await id('record-Simulator_Sine').check();
    await id('experiment-start').click();
    await controller.waitForFunction(() => /^recording experiment \d+$/.test(document.querySelector('[data-testid="experiment-status"]').textContent));
    const experiment = (await text('experiment-status')).split(' ').pop();
    const received = Number(await id('fast-rate').getAttribute('data-received'));
    await controller.waitForFunction((n) => Number(document.querySelector('[data-testid="fast-rate"]').dataset.received) > n + 800, received);
    await id('experiment-stop').click();
    await controller.waitForFunction((e) => document.querySelector('[data-testid="experiment-info"]').dataset.id === e, experiment);
    assert.match(await id('experiments').textContent(), new RegExp(`${experiment}finished`));
    const [download] = await Promise.all([controller.waitForEvent('download'), id('csv').click()]);
    const rows = fs.readFileSync(await download.path(), 'utf8').trim().split('\n');
    assert.equal(rows[0], 'channel,sequence,time_ms,value');
    assert.ok(rows.length > 300, `${rows.length - 1} rows`);
    const cells = rows.slice(1).map((r) => r.split(','));
    assert.ok(cells.every((c) => c[0] === 'Simulator_Sine' && Math.abs(Number(c[3])) <= 1));
    assert.deepEqual(cells.slice(0, 3).map((c) => Number(c[1])), [0, 1, 2]);
    // A late sampling pass catches up, so two samples may share a millisecond.
    assert.ok(cells.every((c, i) => i === 0 || Number(c[2]) >= Number(cells[i - 1][2])), 'times never go back');

    // A burst and its eight columns.
    await id('burst-duration').fill('300');
    await id('burst-run').click();
    await controller.waitForFunction(() => /burst_7 300 samples/.test(document.querySelector('[data-testid="experiment-info"]').textContent), null, { timeout: 15000 });

    fs.mkdirSync(path.join(BUILD, 'tests/screenshots'), { recursive: true });
    await controller.screenshot({ path: path.join(BUILD, 'tests/screenshots/console.png'), fullPage: true });

    // The server restarts: the page notices, says so, greys the last values with their
    // time, explains why a button does nothing, and reconnects by itself.
    assert.equal(await server.stop(), 0);
    await controller.waitForSelector('[data-testid="state"][data-state="reconnecting"]', { timeout: 10000 });
    assert.equal(await controller.locator('[data-testid="channels"] tbody tr.stale').count(), 4);
    assert.match(await text('channels-stale'), /^Not live since \d/);
    assert.match(await text('fast-rate'), /^not live since/);
    await id('history-load').click();
    await controller.waitForFunction(() => /Load history: nothing was sent, the connection was lost; reconnecting/.test(document.querySelector('[data-testid="errors"] li').textContent));
    await controller.screenshot({ path: path.join(BUILD, 'tests/screenshots/console-offline.png'), fullPage: true });
    server = await startServer(folder, serverPort);
    await controller.waitForSelector('[data-testid="state"][data-state="connected"]', { timeout: 20000 });
    const afterRestart = await text('value-Simulator_Sine');
    await controller.waitForFunction((v) => document.querySelector('[data-testid="value-Simulator_Sine"]').textContent !== v, afterRestart, { timeout: 10000 });
    assert.equal(await controller.locator('[data-testid="channels"] tbody tr.stale').count(), 0);
    assert.equal(await id('channels-stale').isHidden(), true);
    assert.equal(refusing.hellos.length, 1, 'a refused token is not tried again');

    // The audit log names the browser's address, not the proxy's.
    const audit = fs.readFileSync(path.join(folder, 'users.log'), 'utf8');
    assert.match(audit, new RegExp(`User connected from:${BROWSER_ADDRESS.replaceAll('.', '\\.')} \\(over 127\\.0\\.0\\.1\\)`));
    assert.match(audit, /sets device ID:"Simulator_Setpoint" to value:12\.500000/);
    assert.deepEqual(pageErrors, []);
  } finally {
    await browser?.close();
    refusing?.close();
    await nginx?.stop();
    await server?.stop();
    await broker?.stop();
    fs.rmSync(dir, { recursive: true, force: true }); // the log files take their full size
  }
});
