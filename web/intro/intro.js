// The intro page: the show (web_intro.js, the show compiled to WebAssembly) draws into the canvas
// once per animation frame at the song position heard then; the song plays through the player's
// worker and the audio worklet, which the worker also tells each block's position stamp, so that
// the audio clock drives the show as on the desktop. One click starts it (browsers let sound start
// only after a gesture); Escape ends it, F or the corner button goes full screen.
// window.pelvoxaIntro is what the browser tests drive.
'use strict';

const Rate = 44100;
const BlockFrames = 884;  // the player's block: one position stamp each
const NativeProfile = 0;
const canvas = document.getElementById('screen');
const startButton = document.getElementById('start');
const graphics = canvas.getContext('2d');
const image = graphics.createImageData(640, 480);
const worker = new Worker('../player/worker.js');
const replies = new Map();

let intro = null;      // the show's module
let stamps = [];       // per block: order, row, time in ms
let generation = 0;
let context = null;
let heard = { frame: 0, at: 0 };  // the last frame the worklet reported, and the context frame then
let running = false;
let clickTime = 0;
let firstFrameMs = -1;

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'stamps' && message.generation === generation) {
    for (const value of message.stamps) stamps.push(value);
  }
  const resolve = replies.get(message.type);
  if (resolve) {
    replies.delete(message.type);
    resolve(message);
  }
};

function ask(message, replyType, transfer = []) {
  return new Promise((resolve) => {
    replies.set(replyType, resolve);
    worker.postMessage(message, transfer);
  });
}

// The stamp of the block heard at a song frame; the song's start before its first block arrives.
function stampAt(frame) {
  const block = Math.floor(frame / BlockFrames);
  if (block * 3 + 2 >= stamps.length) return stamps.length >= 3 ? stamps.slice(-3) : [0, 0, 0];
  return stamps.slice(block * 3, block * 3 + 3);
}

// Runs one frame of the show at a song frame and puts it on the canvas; false once the show is over.
function drawFrame(frame) {
  const [order, row, time] = stampAt(frame);
  const goesOn = intro._intro_frame(order, row, time) !== 0;
  image.data.set(intro.HEAPU8.subarray(intro._intro_pixels(), intro._intro_pixels() + 640 * 480 * 4));
  graphics.putImageData(image, 0, 0);
  return goesOn;
}

// The frame heard now: the worklet's last report moved on by the context's clock since, less the
// output's latency, never past what the worklet can have played.
function heardFrame() {
  const now = context.currentTime * Rate;
  const latency = ((context.outputLatency || 0) + (context.baseLatency || 0)) * Rate;
  const moved = Math.min(Math.max(0, now - heard.at), 4096);
  return Math.max(0, Math.floor(heard.frame + moved - latency));
}

function tick() {
  if (!running) return;
  const goesOn = drawFrame(heardFrame());
  if (firstFrameMs < 0) firstFrameMs = performance.now() - clickTime;
  if (goesOn) {
    requestAnimationFrame(tick);
  } else {
    // The show is over: the sound stops with it, as the desktop closes its window.
    running = false;
    context.suspend();
    startButton.textContent = 'Watch again';
    startButton.hidden = false;
    startButton.onclick = () => location.reload();
  }
}

async function makeNode(audioContext) {
  await audioContext.audioWorklet.addModule('../player/worklet.js');
  const node = new AudioWorkletNode(audioContext, 'song-processor', { numberOfInputs: 0, outputChannelCount: [2] });
  const channel = new MessageChannel();
  node.port.postMessage({ type: 'stream-port', port: channel.port1 }, [channel.port1]);
  worker.postMessage({ type: 'port', port: channel.port2 }, [channel.port2]);
  node.connect(audioContext.destination);
  return node;
}

// Streams the song from its start with the intro's rules; the stamps come to this page.
function streamSong(node, frames = -1) {
  generation += 1;
  stamps = [];
  node.port.postMessage({ type: 'pause', paused: false });
  worker.postMessage({ type: 'stream', generation, rate: Rate, start: 0, frames, profile: NativeProfile, stamps: true });
}

let liveNode = null;  // the worklet node of the live context, made before the click

async function start() {
  clickTime = performance.now();
  startButton.hidden = true;
  streamSong(liveNode);
  running = true;
  requestAnimationFrame(tick);
  await context.resume();
}

const prepared = (async () => {
  const [module, song] = await Promise.all([createIntroModule(), fetch('song.xm').then((response) => response.arrayBuffer())]);
  intro = module;
  const loaded = await ask({ type: 'load', bytes: song }, 'loaded', [song]);
  if (!loaded.ok) throw new Error(`the song does not load: ${loaded.error}`);
  // Images, logo lines, font and sprites, and the sound device (suspended until the click), are made
  // ready before the click, so that the show starts at once.
  if (!intro._intro_open()) throw new Error('the show cannot open its display');
  context = new AudioContext({ sampleRate: Rate });
  liveNode = await makeNode(context);
  liveNode.port.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'position' && message.generation === generation) heard = { frame: message.frame, at: message.at };
  };
  startButton.textContent = 'Click to start';
  startButton.disabled = false;
})();
prepared.catch((error) => { startButton.textContent = error.message; });

startButton.addEventListener('click', start);
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && intro) intro._intro_key(1);
  if (event.key === 'f' || event.key === 'F') canvas.requestFullscreen?.();
});
document.addEventListener('keyup', (event) => {
  if (event.key === 'Escape' && intro) intro._intro_key(0);
});
document.getElementById('fullscreen').addEventListener('click', () => canvas.requestFullscreen?.());
canvas.addEventListener('dblclick', () => canvas.requestFullscreen?.());

function base64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

window.pelvoxaIntro = {
  prepared,
  // Milliseconds from the click to the first frame drawn; -1 before it.
  firstFrameMs: () => firstFrameMs,
  // The song frame heard now; 0 before the click.
  heardFrame: () => (running ? heardFrame() : 0),
  // The show run from its start at fps frames a second of audio, as the desktop's offline capture
  // runs it, up to the first frame at or after seconds: that frame's RGBA bytes in base64 (it is
  // also left on the canvas). Uses the stamps of a render of the song made for it.
  async frameAt(seconds, fps = 60) {
    await prepared;
    const last = Math.ceil(seconds * fps - 1e-6);
    const node = await makeNode(new OfflineAudioContext(2, Rate, Rate));
    const lastFrame = Math.floor((last * Rate) / fps);
    streamSong(node, lastFrame + BlockFrames);
    await new Promise((resolve) => {
      replies.set('streamed', resolve);
    });
    intro._intro_open();
    for (let index = 0; index <= last; ++index) {
      if (!drawFrame(Math.floor((index * Rate) / fps))) break;
    }
    return base64(intro.HEAPU8.subarray(intro._intro_pixels(), intro._intro_pixels() + 640 * 480 * 4));
  },
  // The show run as frameAt runs it until it ends by itself: the index of the frame that ended it
  // the order position that frame read, and the one the show ends at.
  async runToEnd(fps = 60) {
    await prepared;
    const node = await makeNode(new OfflineAudioContext(2, Rate, Rate));
    streamSong(node);
    await new Promise((resolve) => {
      replies.set('streamed', resolve);
    });
    intro._intro_open();
    for (let index = 0; index < 600 * fps; ++index) {
      const frame = Math.floor((index * Rate) / fps);
      if (!drawFrame(frame)) return { index, order: stampAt(frame)[0], finalOrder: intro._intro_final_order() };
    }
    return { index: -1, order: -1 };
  },
  // The first frames of the intro's sound through the worklet in an OfflineAudioContext, as 16-bit
  // values (left, right, ...) in base64.
  async renderOffline(frames) {
    await prepared;
    const offline = new OfflineAudioContext(2, frames, Rate);
    const node = await makeNode(offline);
    const queued = new Promise((resolve) => {
      node.port.onmessage = (event) => {
        const message = event.data;
        if (message.type === 'queued' && message.generation === generation && (message.frames >= frames || message.ended)) resolve();
      };
    });
    streamSong(node, frames);
    await queued;
    const buffer = await offline.startRendering();
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    const pcm = new Int16Array(frames * 2);
    for (let i = 0; i < frames; ++i) {
      pcm[2 * i] = Math.round(left[i] * 32768);
      pcm[2 * i + 1] = Math.round(right[i] * 32768);
    }
    return base64(new Uint8Array(pcm.buffer));
  },
};
