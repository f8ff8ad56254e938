// The web pages' tests in headless Chromium, one browser session for all of them, driven over the
// DevTools protocol on a pipe (no extra packages). Serves the built site, then:
//   - the intro page's frame at a song time equals the desktop's offline frame at that time
//     (intro-capture) pixel for pixel; both are saved for inspection;
//   - the intro's sound through the audio worklet equals the desktop intro's own (intro-capture's
//     audio) bit for bit; the show ends on the desktop's last frame, at the final order position;
//     and the intro draws its first frame within a second of the click;
//   - the player page loads songs of every format and shows their titles and durations as
//     `xmtool info` gives them, and refuses a file that is no song with the reason;
//   - its sound, played by the audio worklet in an OfflineAudioContext, equals the native render
//     of the same frames bit for bit;
//   - the pages' sizes, gzipped, stay within their budgets; a screenshot of each page is saved.
// node browser_test.mjs --site build/web/site --tools build/release/tools --song SONG.xm
//                       --out build/web/test
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { serve } from './serve.mjs';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const name of ['site', 'tools', 'song', 'out']) {
  if (!options[name]) {
    console.error(`browser_test: --${name} is missing`);
    process.exit(2);
  }
}
options.xmtool = join(options.tools, 'xmtool');
const AudioFrames = 5 * 44100;  // the stretch of sound compared
const FrameSeconds = [3.5, 12.0];  // intro frames compared: the loading screen, the wobbling logo
let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
  if (!ok) failures += 1;
}

// The DevTools protocol over Chromium's pipe: requests on fd 3, answers and events on fd 4, each a
// JSON text ended by a NUL byte.
class Browser {
  constructor() {
    this.profile = mkdtempSync(join(tmpdir(), 'pelvoxa-chromium-'));
    const flags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required', '--remote-debugging-pipe',
      `--user-data-dir=${this.profile}`, 'about:blank'];
    this.process = spawn(process.env.PELVOXA_CHROMIUM ?? 'chromium', flags, {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'],
      detached: true,  // a process group of its own, so that closing ends its helpers too
    });
    this.process.stderr.on('data', () => {});
    this.next = 1;
    this.pending = new Map();
    this.waiters = [];
    let buffered = Buffer.alloc(0);
    this.process.stdio[4].on('data', (data) => {
      buffered = Buffer.concat([buffered, data]);
      for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
        const message = JSON.parse(buffered.subarray(0, end).toString());
        buffered = buffered.subarray(end + 1);
        this.receive(message);
      }
    });
  }

  receive(message) {
    if (message.id !== undefined) {
      const { resolve, reject, method } = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (message.error) reject(new Error(`${method}: ${message.error.message}`));
      else resolve(message.result);
      return;
    }
    this.waiters = this.waiters.filter((waiter) => !(waiter.method === message.method && waiter.resolve(message.params) !== false));
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.process.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject, method }));
  }

  event(method) {
    return new Promise((resolve) => this.waiters.push({ method, resolve }));
  }

  async close() {
    const exited = new Promise((resolve) => this.process.once('exit', resolve));
    try { process.kill(-this.process.pid, 'SIGTERM'); } catch { /* already gone */ }
    await exited;
    // Its helpers may still be writing the profile for a moment after the browser is gone.
    for (let tries = 0; ; ++tries) {
      try {
        rmSync(this.profile, { recursive: true, force: true });
        return;
      } catch (error) {
        if (tries === 20) {
          console.log(`     (the browser profile ${this.profile} could not be removed: ${error.message})`);
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  }
}

class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
  }

  static async open(browser, url) {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    const page = new Page(browser, sessionId);
    await page.send('Page.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width: 1000, height: 760, deviceScaleFactor: 1, mobile: false });
    const loaded = browser.event('Page.loadEventFired');
    await page.send('Page.navigate', { url });
    await loaded;
    return page;
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (result.exceptionDetails) throw new Error(`${expression}: ${result.exceptionDetails.exception?.description ?? result.exceptionDetails.text}`);
    return result.result.value;
  }

  async screenshot(path) {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(path, Buffer.from(data, 'base64'));
  }
}

// What `xmtool info` says of the song: its title and the duration line's clock and seconds.
function xmtoolInfo(song) {
  const text = execFileSync(options.xmtool, ['info', song], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  const field = (name) => text.split('\n').find((line) => line.startsWith(name + ':'))?.slice(name.length + 1).replace(/^ +/, '');
  return { title: field('title'), duration: field('duration').replace(/, up to the song's end$/, '') };
}

// Runs the desktop intro offline over a stretch of audio: its PNG frames and audio.wav in a folder.
function captureDesktop(folder, start, end) {
  const range = end >= 0 ? ['--start', String(start), '--end', String(end)] : ['--start', String(start)];
  execFileSync(join(options.tools, 'intro-capture'), ['--png', folder, ...range, '-q'],
    { stdio: ['ignore', 'ignore', 'inherit'] });
}

// RGBA bytes of a PNG file, through ImageMagick.
function pngPixels(file) {
  return execFileSync('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 64 << 20 });
}

// A PNG of RGBA bytes, through ImageMagick.
function writePng(file, rgba) {
  execFileSync('convert', ['-size', '640x480', '-depth', '8', 'rgba:-', file], { input: rgba });
}

// The 16-bit sound of a WAV file that holds nothing but a 44-byte header and its data.
function wavData(file) {
  const bytes = readFileSync(file);
  const dataAt = bytes.indexOf('data', 12) + 8;
  return bytes.subarray(dataAt);
}

function firstDifferentFrame(a, b, frameBytes) {
  for (let i = 0; i < Math.min(a.length, b.length); ++i) if (a[i] !== b[i]) return Math.floor(i / frameBytes);
  return a.length === b.length ? -1 : Math.min(a.length, b.length) / frameBytes;
}

async function testIntro(browser) {
  const introFiles = ['index.html', 'intro.js', 'intro.css', 'web_intro.js', 'song.xm'].map((name) => join(options.site, 'intro', name))
    .concat(['worker.js', 'worklet.js', 'web_player.js'].map((name) => join(options.site, 'player', name)));
  const introSize = gzippedBytes(introFiles);
  check(introSize <= 1.5 * 1024 * 1024, 'intro page with its assets, gzipped', `${(introSize / 1024).toFixed(1)} KB (at most 1536 KB)`);

  const page = await Page.open(browser, `${base}/intro/`);
  await page.evaluate('pelvoxaIntro.prepared');
  const capture = mkdtempSync(join(tmpdir(), 'pelvoxa-capture-'));
  try {
    // The intro's sound: the desktop's first seconds against the page's.
    captureDesktop(capture, 0, AudioFrames / 44100);
    const desktopSound = wavData(join(capture, 'audio.wav'));
    const pageSound = Buffer.from(await page.evaluate(`pelvoxaIntro.renderOffline(${AudioFrames})`), 'base64');
    const soundDifference = firstDifferentFrame(pageSound, desktopSound.subarray(0, AudioFrames * 4), 4);
    check(desktopSound.length >= AudioFrames * 4 && soundDifference < 0, 'intro sound through the worklet equals the desktop intro\'s bit for bit',
      soundDifference < 0 ? `${AudioFrames} frames` : `first difference at frame ${soundDifference}`);
    rmSync(capture, { recursive: true, force: true });

    for (const seconds of FrameSeconds) {
      mkdirSync(capture, { recursive: true });
      captureDesktop(capture, seconds, seconds + 0.5 / 60);
      const index = Math.ceil(seconds * 60 - 1e-6);
      const desktopFile = join(capture, `frame_${String(index).padStart(6, '0')}.png`);
      const desktop = pngPixels(desktopFile);
      const shown = Buffer.from(await page.evaluate(`pelvoxaIntro.frameAt(${seconds})`), 'base64');
      const name = `intro_${seconds.toFixed(1)}s`;
      writePng(join(options.out, `${name}_page.png`), shown);
      writeFileSync(join(options.out, `${name}_desktop.png`), readFileSync(desktopFile));
      let differing = 0;
      for (let i = 0; i < shown.length; i += 4) {
        if (shown[i] !== desktop[i] || shown[i + 1] !== desktop[i + 1] || shown[i + 2] !== desktop[i + 2]) differing += 1;
      }
      check(shown.length === desktop.length && differing === 0, `intro frame at ${seconds} s equals the desktop's offline frame`,
        `${differing} pixels differ (saved as ${name}_page.png and ${name}_desktop.png)`);
      rmSync(capture, { recursive: true, force: true });
    }
    // The show ends by itself on the same frame, at the same order position, as the desktop's.
    mkdirSync(capture, { recursive: true });
    captureDesktop(capture, 70, -1);
    const desktopFrames = readdirSync(capture).filter((name) => name.endsWith('.png')).sort();
    const desktopEnd = desktopFrames.length > 0 ? Number(desktopFrames.at(-1).slice(6, 12)) : -1;
    const pageEnd = await page.evaluate('pelvoxaIntro.runToEnd()');
    check(desktopEnd >= 0 && pageEnd.index === desktopEnd && pageEnd.order === pageEnd.finalOrder, 'intro ends on the desktop\'s last frame',
      `frame ${pageEnd.index} at order ${pageEnd.order} (desktop: frame ${desktopEnd})`);
    rmSync(capture, { recursive: true, force: true });
    await page.evaluate(`pelvoxaIntro.frameAt(${FrameSeconds.at(-1)})`);

    // The last frame compared stays on the canvas: the page's screenshot.
    await page.evaluate('document.getElementById("start").hidden = true');
    await page.screenshot(join(options.out, 'intro.png'));
    console.log(`     screenshot: ${join(options.out, 'intro.png')}`);
  } finally {
    rmSync(capture, { recursive: true, force: true });
  }

  // A fresh page, started by a click as a viewer starts it.
  const live = await Page.open(browser, `${base}/intro/`);
  await live.evaluate('pelvoxaIntro.prepared');
  const box = await live.evaluate('(() => { const r = document.getElementById("start").getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()');
  for (const type of ['mousePressed', 'mouseReleased']) {
    await live.send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
  }
  let startMs = -1;
  for (let tries = 0; tries < 100 && startMs < 0; ++tries) {
    startMs = await live.evaluate('new Promise((done) => setTimeout(() => done(pelvoxaIntro.firstFrameMs()), 50))');
  }
  check(startMs >= 0 && startMs <= 1000, 'intro draws its first frame after the click', `${startMs.toFixed(0)} ms (at most 1000 ms)`);
  // And goes on with the sound: a second later the worklet has played some of the song.
  const heardFrame = await live.evaluate('new Promise((done) => setTimeout(() => done(pelvoxaIntro.heardFrame()), 1000))');
  check(heardFrame > 0, 'intro plays its song after the click', `frame ${heardFrame} heard a second later`);
}

function gzippedBytes(files) {
  return files.reduce((sum, file) => sum + gzipSync(readFileSync(file), { level: 9 }).length, 0);
}

mkdirSync(options.out, { recursive: true });
// The songs the player page loads, each folder under a path of its own.
const corpus = join(dirname(options.song), '..');
const songs = [join(corpus, 'modsuite', 'AmigaLimitsFinetune.mod'), join(corpus, 's3msuite', 'AmigaLimits.s3m'),
  join(corpus, 'itsuite', 'Autovibrato-Reset.it')]
  .filter((song) => existsSync(song)).concat([options.song]);
const mounts = Object.fromEntries(songs.map((song, i) => [`/songs/${i}/`, dirname(song)]));
const songUrl = (song) => `/songs/${songs.indexOf(song)}/${encodeURIComponent(basename(song))}`;
const server = await serve(options.site, 0, mounts);
const base = `http://127.0.0.1:${server.address().port}`;
const browser = new Browser();
try {
  await browser.send('Target.setDiscoverTargets', { discover: false });

  await testIntro(browser);

  const playerFiles = ['index.html', 'player.js', 'player.css', 'worker.js', 'worklet.js', 'web_player.js'].map((name) => join(options.site, 'player', name));
  const playerSize = gzippedBytes(playerFiles);
  check(playerSize <= 200 * 1024, 'player page code, gzipped', `${(playerSize / 1024).toFixed(1)} KB (at most 200 KB)`);

  const page = await Page.open(browser, `${base}/player/`);
  // Every format: with the corpus beside the song asked for, a MOD and an S3M of the trackers'
  // suites; the song asked for comes last, for the sound and the screenshot.
  for (const song of songs) {
    const expected = xmtoolInfo(song);
    const shown = await page.evaluate(`pelvoxaPlayer.loadUrl('${songUrl(song)}')`);
    check(shown.title === expected.title && shown.duration === expected.duration,
      `player page title and duration of ${basename(song)} as xmtool info`, `${JSON.stringify(shown.title)}, ${shown.duration} (xmtool: ${JSON.stringify(expected.title)}, ${expected.duration})`);
  }
  // A file of no format the library reads is refused with the reason.
  const refused = await page.evaluate(`pelvoxaPlayer.loadUrl('/player/player.css')`);
  check(typeof refused.error === 'string' && refused.error.length > 0, 'player page refuses a file that is no song', refused.error);
  await page.evaluate(`pelvoxaPlayer.loadUrl('${songUrl(options.song)}')`);

  const native = execFileSync(options.xmtool, ['render', options.song, '-o', '-', '--format', 'raw', '--seconds', '5'],
    { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  const played = Buffer.from(await page.evaluate(`pelvoxaPlayer.renderOffline(${AudioFrames})`), 'base64');
  const nativeFrames = native.subarray(0, AudioFrames * 4);
  let firstDifference = -1;
  for (let i = 0; i < played.length && firstDifference < 0; i += 2) if (played.readInt16LE(i) !== nativeFrames.readInt16LE(i)) firstDifference = i / 4;
  check(nativeFrames.length === AudioFrames * 4 && played.length === nativeFrames.length && firstDifference < 0,
    'player page sound through the worklet equals the native render bit for bit',
    firstDifference < 0 ? `${AudioFrames} frames` : `first difference at frame ${Math.floor(firstDifference)}`);

  await page.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))');
  await page.screenshot(join(options.out, 'player.png'));
  console.log(`     screenshot: ${join(options.out, 'player.png')}`);
} catch (error) {
  check(false, 'browser session', error.message);
} finally {
  await browser.close();
  server.close();
}
console.log(failures === 0 ? 'web tests passed' : `web tests: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
