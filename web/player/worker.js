// The player page's worker: owns the player module (the library in WebAssembly) and does every job
// that takes time off the page's and the audio's threads: loading a song, its row table and
// patterns, streaming its sound to the audio worklet, and rendering it to a WAV file.
'use strict';
importScripts('web_player.js');

let module = null;
// Where rendered sound goes while a render runs: a function of (address, frames).
let pcmSink = null;
const ready = createPlayerModule().then((instance) => {
  module = instance;
  module.onPcm = (pointer, frames, order, row, time, levels) => (pcmSink ? pcmSink(pointer, frames, order, row, time, levels) : 0);
});

function withBytes(bytes, action) {
  const pointer = module._malloc(Math.max(bytes.length, 1));
  module.HEAPU8.set(bytes, pointer);
  try { return action(pointer); } finally { module._free(pointer); }
}

function load(bytes) {
  const ok = withBytes(bytes, (pointer) => module._pv_load(pointer, bytes.length));
  if (!ok) return { ok: false, error: module.UTF8ToString(module._pv_error()) };
  const info = JSON.parse(module.UTF8ToString(module._pv_info()));
  const count = module._pv_row_count();
  const rows = new Int32Array(module.HEAP32.buffer, module._pv_rows(), count * 4).slice();
  return { ok: true, info, rows };
}

function pattern(index, channels, rowCount) {
  const pointer = module._pv_pattern(index);
  if (!pointer) return null;
  return new Uint8Array(module.HEAPU8.buffer, pointer, rowCount * channels * 5).slice();
}

// With shared memory (a cross-origin isolated page), the page's latest stream generation: a stream
// that is no longer the latest stops at its next block, so a seek need not wait for it to end.
let control = null;

// Renders from a frame to the song's end (or frames) with a profile (-1: the song's own), handing
// the sound to send in chunks of about ChunkFrames (copies, so that they can be transferred), and
// each block's stamp to stamp(order, row, time, levels) when given (levels: the address of a
// byte per channel). stale() true stops the render.
const ChunkFrames = 8192;
function render(rate, start, frames, send, profile = -1, stamp = null, stale = () => false) {
  let chunk = new Int16Array(ChunkFrames * 2 + 4096);
  let filled = 0;
  const flush = () => {
    if (filled > 0) send(chunk.slice(0, filled));
    filled = 0;
  };
  pcmSink = (pointer, count, order, row, time, levels) => {
    if (stale()) return 0;
    if (stamp) stamp(order, row, time, levels);
    const values = new Int16Array(module.HEAP16.buffer, pointer, count * 2);
    if (filled + values.length > chunk.length) flush();
    if (values.length > chunk.length) chunk = new Int16Array(values.length);
    chunk.set(values, filled);
    filled += values.length;
    if (filled >= ChunkFrames * 2) flush();
    return 1;
  };
  try {
    const rendered = module._pv_render(rate, profile, start, frames);
    flush();
    return rendered;
  } finally {
    pcmSink = null;
  }
}

// A 16-bit stereo WAV file of the chunks.
function wavFile(chunks, rate) {
  const dataBytes = chunks.reduce((sum, chunk) => sum + chunk.byteLength, 0);
  const header = new DataView(new ArrayBuffer(44));
  const text = (offset, value) => { for (let i = 0; i < 4; ++i) header.setUint8(offset + i, value.charCodeAt(i)); };
  text(0, 'RIFF'); header.setUint32(4, 36 + dataBytes, true); text(8, 'WAVE');
  text(12, 'fmt '); header.setUint32(16, 16, true); header.setUint16(20, 1, true); header.setUint16(22, 2, true);
  header.setUint32(24, rate, true); header.setUint32(28, rate * 4, true); header.setUint16(32, 4, true);
  header.setUint16(34, 16, true); text(36, 'data'); header.setUint32(40, dataBytes, true);
  return new Blob([header.buffer, ...chunks], { type: 'audio/wav' });
}

let audioPort = null;  // the audio worklet's end of the page's channel

onmessage = async (event) => {
  await ready;
  const message = event.data;
  if (message.type === 'port') {
    audioPort = message.port;
  } else if (message.type === 'control') {
    control = message.control;
  } else if (message.type === 'load') {
    postMessage({ type: 'loaded', ...load(new Uint8Array(message.bytes)) });
  } else if (message.type === 'pattern') {
    postMessage({ type: 'pattern', index: message.index, cells: pattern(message.index, message.channels, message.rows) });
  } else if (message.type === 'stream') {
    // A generation tags the stream, so that the worklet drops what an earlier seek still sends.
    const generation = message.generation;
    audioPort.postMessage({ type: 'start', generation, frame: message.start });
    // With stamps asked for, they go to the page beside the sound, a batch per chunk: order, row
    // and time of each block, and its channels' levels.
    const channels = message.channels ?? 0;
    let stamps = [];
    let levels = [];
    const frames = render(message.rate, message.start, message.frames ?? -1, (pcm) => {
      audioPort.postMessage({ type: 'pcm', generation, pcm }, [pcm.buffer]);
      if (message.stamps) {
        postMessage({ type: 'stamps', generation, stamps: Int32Array.from(stamps), levels: Uint8Array.from(levels) });
        stamps = [];
        levels = [];
      }
    }, message.profile ?? -1, message.stamps ? (order, row, time, at) => {
      stamps.push(order, row, time);
      for (let c = 0; c < channels; ++c) levels.push(module.HEAPU8[at + c]);
    } : null,
    () => control !== null && Atomics.load(control, 0) !== generation);
    audioPort.postMessage({ type: 'end', generation });
    postMessage({ type: 'streamed', generation, frames });
  } else if (message.type === 'wav') {
    const chunks = [];
    render(message.rate, 0, -1, (pcm) => chunks.push(pcm));
    postMessage({ type: 'wav', blob: wavFile(chunks, message.rate) });
  }
};
