// <marquee-player src="show.blk" [autoplay] [muted]>: a show played in the page.
//
// The emulated PC runs in the WebAssembly module (createMarqueeModule, bundled before this
// script). Each animation frame advances it to the virtual time of the page's clock: the audio
// context's while the sound is on, else performance.now(). The sound runs ahead of the picture
// by the audio queue's lead, and the module keeps the displays of the last few retraces, so the
// picture shown is the one of the moment being heard.
//
// API: ready (a Promise), play(), pause(), seek(seconds) (a Promise, resolved once that frame is
// shown), key(), snapshot() (a Promise of a PNG data URL of the display at its own size), open(
// bytes or a File, name), time (virtual seconds), state ('loading', 'paused', 'playing',
// 'ended'), muted; events statechange, ended, error (detail.message: what went wrong, as the
// command line says it).
"use strict";

const FRAME_CU = 21429512800;
const SECOND_CU = 1501915325000;
const FRAMES_PER_SECOND = SECOND_CU / FRAME_CU;  // 70.086...
// Audio queued ahead of what is heard: about 100 ms runs without gaps from the main thread.
const LEAD_SECONDS = 0.1;
// After a stall longer than this (a busy page, a debugger) the clock starts again from where the
// picture stands instead of racing to catch up.
const LONGEST_STEP_SECONDS = 0.25;
// A seek runs this many frames (a minute of show, some 70 ms) between two turns of the page.
const SEEK_SLICE_FRAMES = 4200;

// The largest file the page takes: the command line would take a larger executable, with a
// warning about the bytes after its block.
const LARGEST_FILE = 64 * 1024 * 1024;

// Text for the module goes on its stack: a URL or a name longer than any real one is cut.
function shortText(text) {
  return text.length > 4096 ? text.slice(0, 4096) + "…" : text;
}

let modulePromise = null;
function loadModule() {
  if (!modulePromise) modulePromise = createMarqueeModule();
  return modulePromise;
}

// ---- the keyboard and the pause: the module's rules ------------------------------------------

// What mq_key_down and mq_key_up return, and the bits of mq_control (web/exports.cpp).
const ACTION_FULLSCREEN = 2;
const INPUT_KEYSTROKE = 0;
const CONTROL_PLAYING = 1;

// ---- PNG files as `marquee frames` writes them: RGB, with the 4:3 aspect in pHYs ----------------

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; ++i) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  let crc = 0xFFFFFFFF;
  for (let i = 4; i < 8 + data.length; ++i) crc = CRC_TABLE[(crc ^ chunk[i]) & 0xFF] ^ (crc >>> 8);
  view.setUint32(8 + data.length, (crc ^ 0xFFFFFFFF) >>> 0);
  return chunk;
}

async function encodePng(rgba, width, height) {
  const rows = new Uint8Array((width * 3 + 1) * height);
  for (let y = 0, o = 0, i = 0; y < height; ++y) {
    rows[o++] = 0;  // no filter
    for (let x = 0; x < width; ++x, i += 4) {
      rows[o++] = rgba[i];
      rows[o++] = rgba[i + 1];
      rows[o++] = rgba[i + 2];
    }
  }
  const zlib = new Uint8Array(await new Response(
      new Blob([rows]).stream().pipeThrough(new CompressionStream("deflate"))).arrayBuffer());
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  // Pixels per unit: a pixel's width over its height is y / x. 4:3 over 320 x 200 is 5:6 per
  // pixel, over 720 x 400 it is 20:27.
  const aspect = new Uint8Array(9);
  new DataView(aspect.buffer).setUint32(0, width === 320 ? 6 : 27);
  new DataView(aspect.buffer).setUint32(4, width === 320 ? 5 : 20);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk("IHDR", header),
                 pngChunk("pHYs", aspect), pngChunk("IDAT", zlib), pngChunk("IEND", new Uint8Array(0))];
  const bytes = new Uint8Array(await new Blob(parts).arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return "data:image/png;base64," + btoa(text);
}

// ---- the element ----------------------------------------------------------------------------

const STYLE = `
:host { display: block; position: relative; aspect-ratio: 4 / 3; background: #000;
        outline: none; user-select: none; -webkit-user-select: none; overflow: hidden; }
:host(:fullscreen) { aspect-ratio: auto; width: 100vw; height: 100vh; }
canvas { position: absolute; image-rendering: pixelated; image-rendering: crisp-edges;
         touch-action: manipulation; }
.bar { position: absolute; left: 0; right: 0; bottom: 0; display: flex; gap: 0.5em;
       align-items: center; padding: 0.4em 0.6em; font: 13px/1.2 system-ui, sans-serif;
       color: #eee; background: linear-gradient(transparent, rgba(0, 0, 0, 0.75));
       opacity: 0; transition: opacity 0.3s; }
/* Shown while paused or ended, while the pointer moves and for 2 s after, or while a button
   has the focus. */
:host([data-state="paused"]) .bar, :host([data-state="ended"]) .bar, .bar.shown,
.bar:focus-within { opacity: 1; }
button { font: inherit; color: inherit; background: rgba(255, 255, 255, 0.15);
         border: 1px solid rgba(255, 255, 255, 0.35); border-radius: 4px; padding: 0.2em 0.6em;
         cursor: pointer; }
button:hover { background: rgba(255, 255, 255, 0.3); }
.time { font-variant-numeric: tabular-nums; flex: 1; }
.message { position: absolute; left: 1em; right: 1em; top: 1em; color: #fff; font: 14px/1.4
           system-ui, sans-serif; background: rgba(160, 0, 0, 0.85); padding: 0.6em 0.8em;
           border-radius: 4px; white-space: pre-wrap; }
.message[hidden] { display: none; }
`;

class MarqueePlayer extends HTMLElement {
  static get observedAttributes() {
    return ["src", "muted"];
  }

  constructor() {
    super();
    const root = this.attachShadow({mode: "open"});
    root.innerHTML = `<style>${STYLE}</style><canvas width="320" height="200"></canvas>
      <div class="message" hidden></div>
      <div class="bar"><button class="play" title="Play or pause">Play</button>
      <span class="time">0:00.00</span>
      <button class="sound" title="Sound on or off">Sound off</button>
      <button class="fullscreen" title="Fullscreen">Fullscreen</button></div>`;
    this.canvas = root.querySelector("canvas");
    this.context2d = this.canvas.getContext("2d");
    this.messageBox = root.querySelector(".message");
    this.timeLabel = root.querySelector(".time");
    this.playButton = root.querySelector(".play");
    this.soundButton = root.querySelector(".sound");
    this.playButton.addEventListener("click", () => (this.state === "playing" ? this.pause() : this.play()));
    this.soundButton.addEventListener("click", () => (this.muted = this.soundOn()));
    root.querySelector(".fullscreen").addEventListener("click", () => this.toggleFullscreen());

    this.mq = null;           // the module
    this.session = 0;         // its player
    this.stateValue = "loading";
    this.displayTime = 0;     // virtual seconds of the picture on show
    this.frameShown = -1;
    this.image = null;        // the RGBA of the picture on show
    this.loadCount = 0;
    this.seekCount = 0;
    this.seeking = null;      // {playing: whether to play once there} while a seek runs
    this.kind = "";       // of the show file: "executable", "block image", "block" or "built-in show"
    this.warnings = [];   // about it, one a line
    this.animation = 0;
    this.audio = null;        // {context, node} once a gesture allowed it
    this.sound = null;        // {base, first, posted}: the synthesiser's stream while it runs
    this.clock = null;        // {wall, virtual}: the pacing anchor without sound
    this.mutedValue = false;
    this.resolveReady = null;
    this.newReady();

    this.addEventListener("keydown", (event) => this.onKey(event, true));
    this.addEventListener("keyup", (event) => this.onKey(event, false));
    const bar = root.querySelector(".bar");
    this.addEventListener("pointermove", () => {
      bar.classList.add("shown");
      clearTimeout(this.barTimer);
      this.barTimer = setTimeout(() => bar.classList.remove("shown"), 2000);
    });
    this.canvas.addEventListener("pointerup", (event) => {
      if (event.pointerType === "touch") this.control(INPUT_KEYSTROKE);
    });
    // The audio context needs a gesture: the first one anywhere on the page starts the sound.
    this.gesture = (event) => {
      if (!event.composedPath().includes(this.soundButton)) this.startAudio();
    };
    this.onVisibility = () => {
      if (!document.hidden && this.state === "playing") this.anchor();
    };
    this.resizer = new ResizeObserver(() => this.fit());
  }

  connectedCallback() {
    if (!this.hasAttribute("tabindex")) this.tabIndex = 0;  // it takes the keyboard
    this.mutedValue = this.hasAttribute("muted");
    this.updateSoundButton();
    for (const type of ["pointerdown", "keydown"]) {
      document.addEventListener(type, this.gesture, {capture: true});
    }
    document.addEventListener("visibilitychange", this.onVisibility);
    this.resizer.observe(this);
    if (!this.loadCount) this.loadSource();
  }

  disconnectedCallback() {
    this.stopLoop();
    this.stopSound();
    for (const type of ["pointerdown", "keydown"]) {
      document.removeEventListener(type, this.gesture, {capture: true});
    }
    document.removeEventListener("visibilitychange", this.onVisibility);
    this.resizer.disconnect();
  }

  attributeChangedCallback(name, before, after) {
    if (name === "src" && before !== after && this.isConnected) this.loadSource();
    if (name === "muted") this.muted = after !== null;
  }

  // ---- properties ---------------------------------------------------------------------------

  get state() {
    return this.stateValue;
  }
  get time() {
    return this.displayTime;
  }
  get src() {
    return this.getAttribute("src") || "";
  }
  set src(value) {
    this.setAttribute("src", value);
  }
  get muted() {
    return this.mutedValue;
  }
  set muted(value) {
    value = Boolean(value);
    // Unmuting starts the sound if it has not started yet: the audio context needs a gesture,
    // and a click on the sound button is one.
    if (value === this.mutedValue) {
      if (!value) this.startAudio();
      return;
    }
    this.mutedValue = value;
    this.updateSoundButton();
    if (value) {
      this.stopSound();
      if (this.state === "playing") this.anchor();
    } else {
      this.startAudio();
    }
  }

  // ---- loading ------------------------------------------------------------------------------

  newReady() {
    this.ready = new Promise((resolve, reject) => (this.resolveReady = {
      resolve: () => ((this.readySettled = true), resolve()),
      reject: (error) => ((this.readySettled = true), reject(error)),
    }));
    this.readySettled = false;
    this.ready.catch(() => {});  // the error event tells those who do not wait on it
  }

  async loadSource() {
    const src = this.src;
    if (!src) return this.open(null, "");
    return this.start(async () => {
      let response;
      try {
        response = await fetch(src);
      } catch (error) {
        throw new Error(src + ": cannot be read (" + error.message + ")");
      }
      if (response.status === 404) throw new Error(src + ": no such file");
      if (!response.ok) throw new Error(src + ": cannot be read (HTTP " + response.status + ")");
      return {bytes: new Uint8Array(await response.arrayBuffer()), name: src};
    });
  }

  // A show from bytes (an ArrayBuffer, a typed array, a Blob or File); null: the built-in show.
  open(source, name) {
    return this.start(async () => {
      if (source === null || source === undefined) return null;
      if (source instanceof Blob) {
        return {bytes: new Uint8Array(await source.arrayBuffer()), name: name || source.name || "show"};
      }
      const bytes = source instanceof ArrayBuffer ? new Uint8Array(source)
                                                  : new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
      return {bytes, name: name || "show"};
    });
  }

  async start(getShow) {
    const count = ++this.loadCount;
    ++this.seekCount;  // a seek under way is dropped
    this.seeking = null;
    this.stopLoop();
    this.stopSound();
    if (this.readySettled) this.newReady();
    this.setState("loading");
    this.showMessage("");
    try {
      const [mq, show] = await Promise.all([loadModule(), getShow()]);
      if (count !== this.loadCount) return;  // another show was asked for meanwhile
      this.mq = mq;
      if (!this.session) this.session = mq._mq_new();
      let ok = true;
      if (show) {
        // Far beyond any show (an executable that carries one is 133 KB); the module's memory
        // would keep the space.
        if (show.bytes.length > LARGEST_FILE) {
          throw new Error(show.name + ": too large: " + show.bytes.length + " bytes (the page takes " +
                          LARGEST_FILE + " at most)");
        }
        const p = mq._malloc(show.bytes.length);
        if (!p) throw new Error(show.name + ": out of memory");
        mq.HEAPU8.set(show.bytes, p);
        ok = mq.ccall("mq_load", "number", ["number", "number", "number", "string"],
                      [this.session, p, show.bytes.length, shortText(show.name)]);
        mq._free(p);
      } else {
        mq._mq_load_builtin(this.session);
      }
      const message = mq.UTF8ToString(mq._mq_message(this.session)).trim();
      if (!ok) throw new Error(message);
      this.kind = mq.UTF8ToString(mq._mq_kind(this.session));
      this.warnings = message ? message.split("\n") : [];
      this.restart(0);
      this.seekFrame(0);
      this.loaded = true;
      this.setState("paused");
      this.resolveReady.resolve();
      if (this.hasAttribute("autoplay")) this.play();
    } catch (error) {
      if (count !== this.loadCount) return;
      this.fail(error.message || String(error));
    }
  }

  fail(message) {
    this.showMessage(message);
    // The show loaded before, if any, stays where it is.
    if (this.loaded) this.setState("paused");
    this.resolveReady.reject(new Error(message));
    this.dispatchEvent(new CustomEvent("error", {detail: {message}}));
  }

  showMessage(text) {
    this.messageBox.textContent = text;
    this.messageBox.hidden = !text;
  }

  // ---- control ------------------------------------------------------------------------------

  play() {
    if (this.seeking) this.seeking.playing = true;  // once there
    if (this.seeking || this.state === "loading" || this.state === "playing") return;
    if (this.state === "ended") {
      this.restart(0);  // play again, from power-on
      this.seekFrame(0);
    }
    this.setState("playing");
    this.anchor();
    this.animation = requestAnimationFrame((t) => this.tick(t));
  }

  pause() {
    if (this.seeking) this.seeking.playing = false;
    if (this.state !== "playing") return;
    this.stopLoop();
    this.stopSound();
    this.setState("paused");
  }

  key() {
    if (this.state === "loading" || this.state === "ended") return;
    this.mq._mq_press_key(this.session);
  }

  // To the frame that contains `seconds` (a number, or decimal text as `marquee frames --at`
  // takes it). The run is replayed from power-on when the frame lies behind the PC's clock, with
  // the keys pressed before it.
  async seek(seconds) {
    await this.ready;
    const mq = this.mq, s = this.session;
    const text = typeof seconds === "number" ? seconds.toFixed(6) : String(seconds);
    const frame = mq.ccall("mq_frame_at", "number", ["number", "string"], [s, shortText(text)]);
    if (frame < 0) throw new Error(mq.UTF8ToString(mq._mq_message(s)));
    const playing = this.seeking ? this.seeking.playing : this.state === "playing";
    const token = ++this.seekCount;
    this.stopLoop();
    this.stopSound();
    // From power-on again, with the keys pressed before it, when the frame lies behind.
    if (mq._mq_seek(s, frame)) this.frameShown = -1;
    // A long way runs in slices, so that the page stays responsive; a later seek or another
    // show takes over from this one.
    this.seeking = {playing};
    for (let k = mq._mq_now_frame(s) + SEEK_SLICE_FRAMES; k < frame && !mq._mq_ended(s);
         k += SEEK_SLICE_FRAMES) {
      mq._mq_advance(s, k, frame);
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (token !== this.seekCount) return;
    }
    const resume = this.seeking.playing;
    this.seeking = null;
    this.seekFrame(frame);
    this.displayTime = Number(text);
    this.updateTime();
    if (mq._mq_ended(s) && frame >= mq._mq_now_frame(s)) {
      this.finish();  // the show ended before that time
    } else if (this.state === "ended") {
      this.setState("paused");
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (resume && this.state === "paused" && token === this.seekCount) this.play();
  }

  async snapshot() {
    await this.ready;
    if (!this.image) throw new Error("nothing is shown yet");
    return encodePng(this.image.data, this.image.width, this.image.height);
  }

  toggleFullscreen() {
    if (document.fullscreenElement === this) document.exitFullscreen();
    else if (this.requestFullscreen) this.requestFullscreen().catch(() => {});
  }

  // ---- the run ------------------------------------------------------------------------------

  restart(keepKeysBefore) {
    this.mq._mq_restart(this.session, keepKeysBefore, 0);
    this.frameShown = -1;
  }

  // Flat out to `frame`, shown.
  seekFrame(frame) {
    this.mq._mq_advance(this.session, frame, frame);
    this.present(frame);
    this.displayTime = frame / FRAMES_PER_SECOND;
  }

  present(frame) {
    const mq = this.mq;
    if (!mq._mq_present(this.session, frame)) return;
    const width = mq._mq_image_width(this.session), height = mq._mq_image_height(this.session);
    const p = mq._mq_image(this.session);
    if (!this.image || this.image.width !== width || this.image.height !== height) {
      this.image = new ImageData(width, height);
      this.canvas.width = width;
      this.canvas.height = height;
      this.fit();
    }
    this.image.data.set(mq.HEAPU8.subarray(p, p + width * height * 4));
    this.context2d.putImageData(this.image, 0, 0);
    this.frameShown = mq._mq_presented_frame(this.session);
  }

  // The clocks start again from the picture on show.
  anchor() {
    this.clock = {wall: performance.now(), virtual: this.displayTime};
    if (this.soundWanted()) this.startSound();
  }

  tick(wall) {
    this.animation = 0;
    if (this.state !== "playing") return;
    const mq = this.mq, s = this.session;
    let virtual;
    if (this.sound && this.audio.context.state === "running") {
      const rate = this.audio.context.sampleRate;
      const heard = this.sound.base + (this.audio.context.currentTime * rate - this.sound.first) / rate;
      virtual = Math.max(heard, this.sound.shownAtStart);
    } else {
      virtual = this.clock.virtual + (wall - this.clock.wall) / 1000;
    }
    if (virtual - this.displayTime > LONGEST_STEP_SECONDS) {
      this.anchor();
      virtual = this.displayTime;
    }
    virtual = Math.max(virtual, this.displayTime);
    const frame = Math.floor(virtual * FRAMES_PER_SECOND);
    const ahead = this.sound ? Math.floor((virtual + LEAD_SECONDS) * FRAMES_PER_SECOND) : frame;
    mq._mq_advance(s, ahead, frame);
    this.present(frame);
    this.displayTime = virtual;
    if (this.sound) this.feedSound();
    this.updateTime();
    if (mq._mq_ended(s) && frame >= mq._mq_now_frame(s)) return this.finish();
    this.animation = requestAnimationFrame((t) => this.tick(t));
  }

  finish() {
    const mq = this.mq, s = this.session;
    this.stopLoop();
    this.stopSound();
    this.setState("ended");
    this.dispatchEvent(new CustomEvent("ended", {detail: {
      exitCode: mq._mq_exit_code(s), why: ["", "terminated", "powered off", "limit"][mq._mq_ended(s)]}}));
  }

  stopLoop() {
    if (this.animation) cancelAnimationFrame(this.animation);
    this.animation = 0;
  }

  // ---- sound --------------------------------------------------------------------------------

  soundWanted() {
    return !this.muted && this.audio && this.audio.context.state === "running" && this.state === "playing";
  }

  async startAudio() {
    if (this.muted) return;
    try {
      if (!this.audio) {
        const context = new AudioContext({latencyHint: "interactive"});
        this.audio = {context, node: null};
        // A data: URL serves pages from file:// as well as from a server.
        await context.audioWorklet.addModule(
            "data:text/javascript;charset=utf-8," + encodeURIComponent(MARQUEE_WORKLET_SOURCE));
        const node = new AudioWorkletNode(context, "marquee-speaker", {outputChannelCount: [1]});
        node.connect(context.destination);
        this.audio.node = node;
      }
      if (this.audio.context.state !== "running") await this.audio.context.resume();
    } catch (error) {
      this.soundButton.title = "No sound: " + error.message;
      return;
    }
    for (const type of ["pointerdown", "keydown"]) {
      document.removeEventListener(type, this.gesture, {capture: true});
    }
    this.updateSoundButton();
    if (this.state === "playing" && !this.sound) this.anchor();
  }

  startSound() {
    if (!this.audio || !this.audio.node) return;
    const context = this.audio.context, rate = context.sampleRate;
    this.mq._mq_start_sound(this.session, rate);
    this.audio.node.port.postMessage({flush: true});
    this.sound = {
      base: this.mq._mq_now_seconds(this.session),
      first: Math.ceil((context.currentTime + LEAD_SECONDS) * rate),
      posted: 0,
      shownAtStart: this.displayTime,
    };
    this.updateSoundButton();
  }

  feedSound() {
    const mq = this.mq;
    for (;;) {
      const n = mq._mq_render_sound(this.session);
      if (!n) break;
      const p = mq._mq_sound(this.session) >> 2;
      const samples = mq.HEAPF32.slice(p, p + n);
      this.audio.node.port.postMessage({at: this.sound.first + this.sound.posted, samples}, [samples.buffer]);
      this.sound.posted += n;
    }
  }

  stopSound() {
    if (!this.sound) return;
    this.sound = null;
    if (this.mq) this.mq._mq_stop_sound(this.session);
    if (this.audio && this.audio.node) this.audio.node.port.postMessage({flush: true});
    this.updateSoundButton();
  }

  soundOn() {
    return Boolean(!this.muted && this.audio && this.audio.node && this.audio.context.state === "running");
  }

  updateSoundButton() {
    const on = this.soundOn();
    this.soundButton.textContent = on ? "Sound on" : this.muted ? "Sound off" : "Click for sound";
    this.soundButton.setAttribute("aria-pressed", String(on));
  }

  // ---- input and layout -----------------------------------------------------------------------

  // A key event through the module's key rule: a keystroke for the keyboard buffer, Pause, Print
  // Screen, or Alt+Enter for fullscreen.
  onKey(event, down) {
    if (!this.mq || !this.session) return;
    const code = shortText(event.code || "");
    const action = down
        ? this.mq.ccall("mq_key_down", "number", ["number", "string", "number", "number"],
                        [this.session, code, (event.altKey ? 1 : 0) | (event.ctrlKey ? 2 : 0), event.repeat ? 1 : 0])
        : this.mq.ccall("mq_key_up", "number", ["number", "string"], [this.session, code]);
    if (!action) return;
    if (action === ACTION_FULLSCREEN) this.toggleFullscreen();
    else this.control(this.mq._mq_control_input(action));
    if (!event.ctrlKey && !event.metaKey) event.preventDefault();
  }

  // The module's pause rule for an input: it buffers the keystroke itself when the show plays;
  // Pause holds the show, and the next keystroke resumes it.
  control(input) {
    if (input < 0 || (this.state !== "playing" && this.state !== "paused")) return;
    if (this.mq._mq_control(this.session, input) & CONTROL_PLAYING) this.play();
    else this.pause();
  }

  // The canvas at the display's own resolution, scaled to the largest 4:3 box that fits.
  fit() {
    const width = this.clientWidth, height = this.clientHeight;
    const boxWidth = Math.min(width, height * 4 / 3), boxHeight = boxWidth * 3 / 4;
    Object.assign(this.canvas.style, {
      width: boxWidth + "px", height: boxHeight + "px",
      left: (width - boxWidth) / 2 + "px", top: (height - boxHeight) / 2 + "px",
    });
  }

  setState(state) {
    if (state === this.stateValue) return;
    this.stateValue = state;
    if (this.mq && this.session) this.mq._mq_set_paused(this.session, state === "playing" ? 0 : 1);
    this.dataset.state = state;
    this.playButton.textContent = state === "playing" ? "Pause" : state === "ended" ? "Play again" : "Play";
    this.dispatchEvent(new CustomEvent("statechange", {detail: {state}}));
  }

  updateTime() {
    const t = this.displayTime;
    const minutes = Math.floor(t / 60), seconds = t - minutes * 60;
    this.timeLabel.textContent = minutes + ":" + seconds.toFixed(2).padStart(5, "0") +
                                 "  frame " + Math.max(0, this.frameShown);
  }
}

customElements.define("marquee-player", MarqueePlayer);
