// The player page: loads a chosen or dropped song in the worker, shows its facts and the pattern
// being heard, and plays it through the audio worklet, whose reports of the frame played drive
// the position, the seek bar and the pattern view. window.pelvoxaPlayer is what the browser tests
// drive: load a song from a URL, and render its first frames through the worklet offline.
'use strict';

const Rate = 44100;  // the player's own rate: the page's sound is its native render, bit for bit
const BlockFrames = 884;  // the player's block: one stamp and one set of levels each
const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');
const replies = new Map();  // reply type -> resolve function of the request waiting for it

let song = null;         // { info, rows } of the loaded song
let context = null;      // the AudioContext, made on the first Play (sound needs a gesture)
let node = null;         // the worklet node playing in it
let generation = 0;      // the stream the worklet plays
let playedFrame = 0;     // the song frame last reported heard
let streamStart = 0;     // the song frame the stream playing began at
let levels = [];         // per block of the stream: a level a channel, 0..255
let playing = false;
let seeking = false;
const patterns = new Map();  // pattern index -> cells
// The latest stream's generation, shared with the worker where the page may share memory, so that
// a seek stops the render still running for the stream before it.
const control = self.crossOriginIsolated ? new Int32Array(new SharedArrayBuffer(4)) : null;
if (control) worker.postMessage({ type: 'control', control });

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'stamps' && message.generation === generation) for (const value of message.levels) levels.push(value);
  if (message.type === 'pattern') patterns.set(message.index, message.cells);
  const resolve = replies.get(message.type);
  if (resolve) {
    replies.delete(message.type);
    resolve(message);
  }
  if (message.type === 'pattern') showPosition();
};

function ask(message, replyType, transfer = []) {
  return new Promise((resolve) => {
    replies.set(replyType, resolve);
    worker.postMessage(message, transfer);
  });
}

// m:ss.t, as the command-line tool writes a duration.
function clockText(frames) {
  if (frames < 0) return '--:--.-';
  const tenths = Math.floor((frames * 10) / Rate);
  const minutes = Math.floor(tenths / 600);
  const seconds = String(Math.floor(tenths / 10) % 60).padStart(2, '0');
  if (minutes >= 60) return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}:${seconds}.${tenths % 10}`;
  return `${minutes}:${seconds}.${tenths % 10}`;
}

function durationText(frames) {
  if (frames < 0) return 'unending';
  return `${clockText(frames)} (${(frames / Rate).toFixed(3)} s)`;
}

const NoteNames = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
const hex2 = (value) => value.toString(16).toUpperCase().padStart(2, '0');

function cellText(cells, offset) {
  const [note, instrument, volume, effect, param] = cells.subarray(offset, offset + 5);
  let noteText = '...';
  if (note === 255) noteText = '===';
  else if (note === 254) noteText = '^^^';
  else if (note > 0) noteText = NoteNames[(note - 1) % 12] + Math.floor((note - 1) / 12);
  const effectText = effect === 0 && param === 0 ? '...' : (effect < 36 ? effect.toString(36).toUpperCase() : '?') + hex2(param);
  return `${noteText} ${instrument ? hex2(instrument) : '..'} ${volume ? hex2(volume) : '..'} ${effectText}`;
}

// The row start heard at a frame: the last one at or before it.
function rowAt(frame) {
  const rows = song.rows;
  let low = 0;
  let high = rows.length / 4 - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (rows[middle * 4] <= frame) low = middle; else high = middle - 1;
  }
  return { order: rows[low * 4 + 1], pattern: rows[low * 4 + 2], row: rows[low * 4 + 3] };
}

// The channels' levels as the block heard at a frame ends, as bars on a square-root scale (a
// centred note at full volume has about a quarter of full gain, and fills half a bar).
function showLevels(frame) {
  const channels = song.info.channels;
  const meters = $('levels');
  if (meters.children.length !== channels) {
    meters.textContent = '';
    for (let c = 0; c < channels; ++c) meters.appendChild(document.createElement('span'));
  }
  const block = Math.floor((frame - streamStart) / BlockFrames);
  const known = block >= 0 && (block + 1) * channels <= levels.length;
  for (let c = 0; c < channels; ++c) {
    const level = known ? levels[block * channels + c] : 0;
    meters.children[c].style.height = `${Math.round(Math.sqrt(level / 255) * 100)}%`;
  }
}

function showPosition() {
  if (!song || song.rows.length === 0) return;
  showLevels(playedFrame);
  const { order, pattern, row } = rowAt(playedFrame);
  $('position').textContent = `order ${order}, pattern ${pattern}, row ${row}`;
  $('clock').textContent = clockText(playedFrame);
  if (!seeking) $('seek').value = playedFrame;
  const cells = patterns.get(pattern);
  const rowCount = song.info.patterns[pattern] ?? 0;
  if (cells === undefined) {
    patterns.set(pattern, null);  // asked for once
    worker.postMessage({ type: 'pattern', index: pattern, channels: song.info.channels, rows: rowCount });
    return;
  }
  if (cells === null) return;
  const view = $('pattern');
  view.textContent = '';
  const channels = song.info.channels;
  for (let r = Math.max(0, row - 8); r < Math.min(rowCount, row + 9); ++r) {
    let line = String(r).padStart(3, '0');
    for (let c = 0; c < channels; ++c) line += '|' + cellText(cells, (r * channels + c) * 5);
    const span = document.createElement('span');
    if (r === row) span.className = 'heard';
    span.textContent = line + '\n';
    view.appendChild(span);
  }
}

async function loadBytes(bytes, name) {
  stopSound();
  const reply = await ask({ type: 'load', bytes }, 'loaded', [bytes]);
  if (!reply.ok) {
    song = null;
    $('status').textContent = `${name}: ${reply.error}`;
    $('info').hidden = $('controls').hidden = true;
    return reply;
  }
  song = { info: reply.info, rows: reply.rows };
  patterns.clear();
  playedFrame = 0;
  const info = song.info;
  $('status').textContent = `Loaded ${name}.`;
  $('title').textContent = info.title;
  $('format').textContent = info.format;
  $('tracker').textContent = info.tracker;
  $('duration').textContent = durationText(info.frames);
  $('channels').textContent = info.channels;
  $('instruments').textContent = info.instruments.map((name, i) => `${String(i + 1).padStart(3)} ${name}`).join('\n');
  $('message').textContent = info.message;
  $('seek').max = Math.max(1, info.frames);
  $('info').hidden = $('controls').hidden = false;
  $('play').textContent = 'Play';
  showPosition();
  return reply;
}

async function makeNode(audioContext) {
  await audioContext.audioWorklet.addModule('worklet.js');
  const made = new AudioWorkletNode(audioContext, 'song-processor', { numberOfInputs: 0, outputChannelCount: [2] });
  // The worker streams straight to the worklet over a channel of their own.
  const channel = new MessageChannel();
  made.port.postMessage({ type: 'stream-port', port: channel.port1 }, [channel.port1]);
  worker.postMessage({ type: 'port', port: channel.port2 }, [channel.port2]);
  made.connect(audioContext.destination);
  return made;
}

// Starts a stream from a song frame; the worklet plays it once it arrives (the worker tells it
// first, on the channel that carries the sound, so nothing of the new stream can come before).
function streamFrom(frame, frames = -1) {
  generation += 1;
  if (control) Atomics.store(control, 0, generation);
  streamStart = frame;
  levels = [];
  worker.postMessage({ type: 'stream', generation, rate: Rate, start: frame, frames, stamps: true, channels: song.info.channels });
}

function stopSound() {
  if (node) node.port.postMessage({ type: 'pause', paused: true });
  playing = false;
}

async function togglePlay() {
  if (!song) return;
  if (!context) {
    context = new AudioContext({ sampleRate: Rate });
    node = await makeNode(context);
    node.port.onmessage = (event) => {
      const message = event.data;
      if (message.type !== 'position' || message.generation !== generation) return;
      playedFrame = message.frame;
      if (message.ended) {
        playing = false;
        $('play').textContent = 'Play';
      }
    };
    streamFrom(0);
  }
  await context.resume();
  playing = !playing;
  node.port.postMessage({ type: 'pause', paused: !playing });
  $('play').textContent = playing ? 'Pause' : 'Play';
}

function seekTo(frame) {
  playedFrame = frame;
  if (node) streamFrom(frame);
  showPosition();
}

// Rendered in the worker: the page and its sound go on meanwhile.
async function saveWav() {
  $('wav').disabled = true;
  const reply = await ask({ type: 'wav', rate: Rate }, 'wav');
  $('wav').disabled = false;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(reply.blob);
  link.download = ($('title').textContent.trim() || 'song') + '.wav';
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function loadFile(file) {
  if (file) file.arrayBuffer().then((buffer) => loadBytes(buffer, file.name));
}

$('file').addEventListener('change', (event) => loadFile(event.target.files[0]));
$('play').addEventListener('click', togglePlay);
$('wav').addEventListener('click', saveWav);
$('seek').addEventListener('input', () => { seeking = true; });
$('seek').addEventListener('change', () => { seeking = false; seekTo(Number($('seek').value)); });
const drop = $('drop');
drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('dragging'); });
drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('dragging');
  loadFile(event.dataTransfer.files[0]);
});
function animate() {
  if (playing) showPosition();
  requestAnimationFrame(animate);
}
requestAnimationFrame(animate);

// For the browser tests.
window.pelvoxaPlayer = {
  async loadUrl(url) {
    const response = await fetch(url);
    const reply = await loadBytes(await response.arrayBuffer(), url.split('/').pop());
    return reply.ok ? { title: $('title').textContent, duration: $('duration').textContent, frames: song.info.frames } : { error: reply.error };
  },
  // The first frames of the loaded song through the worklet in an OfflineAudioContext, as 16-bit
  // values (left, right, ...) in a base64 string.
  async renderOffline(frames) {
    const offline = new OfflineAudioContext(2, frames, Rate);
    const saved = { node, generation };
    node = await makeNode(offline);
    const queued = new Promise((resolve) => {
      node.port.onmessage = (event) => {
        const message = event.data;
        if (message.type === 'queued' && message.generation === generation && (message.frames >= frames || message.ended)) resolve();
      };
    });
    node.port.postMessage({ type: 'pause', paused: false });
    streamFrom(0, frames);
    await queued;
    const buffer = await offline.startRendering();
    node = saved.node;
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    const pcm = new Int16Array(frames * 2);
    for (let i = 0; i < frames; ++i) {
      pcm[2 * i] = Math.round(left[i] * 32768);
      pcm[2 * i + 1] = Math.round(right[i] * 32768);
    }
    let text = '';
    const bytes = new Uint8Array(pcm.buffer);
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  },
};
