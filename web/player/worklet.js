// The player page's sound device: an AudioWorklet processor that plays the 16-bit stereo chunks the
// worker streams to it, in order, and tells the page which frame of the song it has played, so
// that the page's clock is the audio clock (with the context's frame at which that frame plays).
// Paused, or with nothing queued, it plays silence.
'use strict';

class SongProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];        // Int16Array chunks of the current generation
    this.offset = 0;        // values of queue[0] already played
    this.generation = -1;
    this.frame = 0;         // the song frame the next output frame plays
    this.queuedFrames = 0;  // frames received for this generation
    this.streamEnded = false;
    this.paused = true;
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.type === 'stream-port') {
      message.port.onmessage = (event) => this.receive(event.data);
    } else if (message.type === 'start') {
      // A new stream from a song frame: what earlier streams still send is dropped.
      this.generation = message.generation;
      this.queue = [];
      this.offset = 0;
      this.frame = message.frame;
      this.queuedFrames = 0;
      this.streamEnded = false;
    } else if (message.type === 'pause') {
      this.paused = message.paused;
    } else if (message.generation === this.generation && message.type === 'pcm') {
      this.queue.push(message.pcm);
      this.queuedFrames += message.pcm.length / 2;
      this.port.postMessage({ type: 'queued', generation: this.generation, frames: this.queuedFrames });
    } else if (message.generation === this.generation && message.type === 'end') {
      this.streamEnded = true;
      this.port.postMessage({ type: 'queued', generation: this.generation, frames: this.queuedFrames, ended: true });
    }
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] ?? left;
    let written = 0;
    while (!this.paused && written < left.length && this.queue.length > 0) {
      const chunk = this.queue[0];
      const frames = Math.min(left.length - written, (chunk.length - this.offset) / 2);
      for (let i = 0; i < frames; ++i) {
        left[written + i] = chunk[this.offset + 2 * i] / 32768;
        right[written + i] = chunk[this.offset + 2 * i + 1] / 32768;
      }
      written += frames;
      this.offset += frames * 2;
      this.frame += frames;
      if (this.offset === chunk.length) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    left.fill(0, written);
    right.fill(0, written);
    // About every 20 ms, and at the end, the page learns where the song stands.
    this.sinceReport += left.length;
    const ended = this.streamEnded && this.queue.length === 0;
    if (this.sinceReport >= 1024 || (ended && written > 0)) {
      this.sinceReport = 0;
      this.port.postMessage({ type: 'position', generation: this.generation, frame: this.frame, at: currentFrame + left.length, ended });
    }
    return true;
  }
}

registerProcessor('song-processor', SongProcessor);
