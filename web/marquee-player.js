// <marquee-player src="show.blk" [autoplay] [muted] [loop] [poster=URL] [controls=off]>: a show
// played in the page, with the API of a <video> where a web developer reaches for one.
//
// The emulated PC runs in the WebAssembly module (createMarqueeModule, bundled before this
// script), one session per element, freed when the element leaves the page. Each animation
// frame advances it to the virtual time of the page's clock: the audio context's while the sound
// is on, else performance.now(). The sound runs ahead of the picture by the audio queue's lead,
// and the module keeps the displays of the last few retraces, so the picture shown is the one of
// the moment being heard. The display goes to the screen as 8-bit indices and the DAC, looked up
// and scaled in a WebGL shader (a 2D canvas where WebGL is missing), and only when it changed.
"use strict";

const FRAME_CU = 21429512800;
const SECOND_CU = 1501915325000;
const FRAMES_PER_SECOND = SECOND_CU / FRAME_CU;  // 70.086...
// Audio queued ahead of what is heard: about 100 ms runs without gaps from the main thread.
const LEAD_SECONDS = 0.1;
// After a stall of the audio clock longer than this (a busy page, a debugger) the sound starts
// again from where the picture stands instead of racing to catch up.
const LONGEST_STEP_SECONDS = 0.25;
// A seek runs flat out in slices of about this many milliseconds, so the page stays responsive
// and a new seek or pause() can take over between two of them.
const SEEK_SLICE_MS = 12;
// timeupdate, and the time label while the controls show, about this often while playing.
const TIME_UPDATE_MS = 250;
// The controls stay this long after the pointer moved or a tap.
const CONTROLS_SHOWN_MS = 2500;
// The largest file the page takes: the command line would take a larger executable, with a
// warning about the bytes after its block.
const LARGEST_FILE = 64 * 1024 * 1024;
// The times the module parses as seconds: the command line's own limit.
const LONGEST_SECONDS = 100000000;

// Text for the module goes on its stack: a URL or a name longer than any real one is cut.
function shortText(text) {
  return text.length > 4096 ? text.slice(0, 4096) + "…" : text;
}

// Seconds as the decimal text the module parses (as `marquee frames --at` takes it): a number
// to the microsecond, or text as given. What cannot be a time is refused here, in the page's
// words, naming the call.
function secondsText(seconds, what) {
  if (typeof seconds === "string") return seconds.trim();
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || seconds < 0) {
    throw new TypeError(what + ": " + String(seconds) + " is not a time in seconds (a number from 0 on)");
  }
  if (seconds > LONGEST_SECONDS) {
    throw new RangeError(what + ": " + seconds + " s is past the longest run the player plays (" +
                         LONGEST_SECONDS + " s)");
  }
  return seconds.toFixed(6).replace(/\.?0+$/, "") || "0";
}

function formatTime(seconds, decimals) {
  const minutes = Math.floor(seconds / 60), rest = seconds - minutes * 60;
  const text = rest.toFixed(decimals);
  return minutes + ":" + text.padStart(decimals ? decimals + 3 : 2, "0");
}

function abortError(what) {
  return new DOMException(what, "AbortError");
}

// ---- the module ---------------------------------------------------------------------------

let modulePromise = null;
function loadModule() {
  if (!modulePromise) {
    // The loader would say "Aborted(...)" in its own words, on the console too: the page says
    // what is missing and what to do.
    modulePromise = createMarqueeModule({printErr: () => {}, onAbort: () => {}}).catch(() => {
      modulePromise = null;  // a later load tries again
      const where = new URL("marquee-web.wasm", SCRIPT_BASE).href;
      throw new Error(location.protocol === "file:"
          ? "marquee-player: " + where + " cannot be loaded from file:// (browsers fetch nothing " +
            "there): open marquee-player.html, which carries it, or serve the folder (for example " +
            "python3 -m http.server)"
          : "marquee-player: " + where + " cannot be loaded: it belongs beside marquee-player.js");
    });
  }
  return modulePromise;
}

// The script's own address, for the wasm beside it (and messages that name it).
const SCRIPT_BASE = (document.currentScript && document.currentScript.src) || location.href;

// One show's session in the module. Every call into the module goes through here.
class Session {
  #mq;
  #s;
  constructor(mq) {
    this.#mq = mq;
    this.#s = mq._mq_new();
    if (!this.#s) throw new Error("out of memory");
  }
  free() {
    if (this.#s) this.#mq._mq_delete(this.#s);
    this.#s = 0;
  }
  get live() {
    return this.#s !== 0;
  }
  message() {
    return this.#mq.UTF8ToString(this.#mq._mq_message(this.#s)).trim();
  }
  // A show's bytes (null: the built-in show); throws the loader's refusal.
  load(show) {
    const mq = this.#mq;
    let ok = true;
    if (show) {
      const p = mq._malloc(Math.max(1, show.bytes.length));
      if (!p) throw new Error(show.name + ": out of memory");
      mq.HEAPU8.set(show.bytes, p);
      ok = mq.ccall("mq_load", "number", ["number", "number", "number", "string"],
                    [this.#s, p, show.bytes.length, shortText(show.name)]);
      mq._free(p);
    } else {
      mq._mq_load_builtin(this.#s);
    }
    const message = this.message();
    if (!ok) throw new Error(message);
    return {kind: mq.UTF8ToString(mq._mq_kind(this.#s)), warnings: message ? message.split("\n") : []};
  }
  // The run's limit, as --max-seconds; throws what is wrong with it.
  setLimit(text) {
    if (!this.#mq.ccall("mq_set_limit", "number", ["number", "string"], [this.#s, shortText(text)])) {
      throw new RangeError(this.message());
    }
  }
  frameAt(text) {
    const frame = this.#mq.ccall("mq_frame_at", "number", ["number", "string"], [this.#s, shortText(text)]);
    if (frame < 0) throw new RangeError(this.message());
    return frame;
  }
  restart(keepKeysBefore) {
    this.#mq._mq_restart(this.#s, keepKeysBefore, 0);
  }
  // The frame due at the page's clock `wallMs`, by the session's pacing; paceFromHere(): the
  // next call anchors the schedule at the picture on show.
  frameDue(wallMs) {
    return this.#mq._mq_frame_due(this.#s, wallMs);
  }
  paceFromHere() {
    this.#mq._mq_pace_from_here(this.#s);
  }
  // Ready to go to `frame`: a replay from power-on, with the keys pressed before it, when it
  // lies behind the run's clock; true when it replayed.
  seek(frame) {
    return this.#mq._mq_seek(this.#s, frame) !== 0;
  }
  // A key event as the key rule sees it: an action number (0: none of the show's).
  keyDown(event) {
    return this.#mq.ccall("mq_key_down", "number", ["number", "string", "number", "number"],
                          [this.#s, shortText(event.code || ""), (event.altKey ? 1 : 0) | (event.ctrlKey ? 2 : 0),
                           event.repeat ? 1 : 0]);
  }
  keyUp(event) {
    return this.#mq.ccall("mq_key_up", "number", ["number", "string"], [this.#s, shortText(event.code || "")]);
  }
  // The pause rule for an action or input: the control bits (the keystroke buffered when the
  // rule says so).
  controlInput(action) {
    return this.#mq._mq_control_input(action);
  }
  control(input) {
    return this.#mq._mq_control(this.#s, input);
  }
  setPaused(paused) {
    this.#mq._mq_set_paused(this.#s, paused ? 1 : 0);
  }
  advance(frame, keepFrom) {
    this.#mq._mq_advance(this.#s, frame, keepFrom);
  }
  pressKey() {
    this.#mq._mq_press_key(this.#s);
  }
  nowFrame() {
    return this.#mq._mq_now_frame(this.#s);
  }
  nowSeconds() {
    return this.#mq._mq_now_seconds(this.#s);
  }
  ended() {
    return this.#mq._mq_ended(this.#s);
  }
  exitCode() {
    return this.#mq._mq_exit_code(this.#s);
  }
  // The kept display at or before `frame`, when another than the one presented last:
  // {width, height, pixels (indices), palette (256 x RGB)}, views into the module's memory
  // valid until its next call; else null.
  present(frame) {
    const mq = this.#mq, s = this.#s;
    if (!mq._mq_present(s, frame)) return null;
    const width = mq._mq_image_width(s), height = mq._mq_image_height(s);
    const pixels = mq._mq_pixels(s), palette = mq._mq_palette(s);
    return {width, height,
            pixels: mq.HEAPU8.subarray(pixels, pixels + width * height),
            palette: mq.HEAPU8.subarray(palette, palette + 768)};
  }
  presentedFrame() {
    const frame = this.#mq._mq_presented_frame(this.#s);
    return frame < 2 ** 53 ? frame : -1;  // none yet
  }
  // The poster: what `marquee thumbnail` shows, `width` wide, as RGB.
  poster(width) {
    const mq = this.#mq, s = this.#s;
    const p = mq._mq_poster(s, width);
    const height = mq._mq_poster_height(s);
    return {width, height, rgb: mq.HEAPU8.slice(p, p + width * height * 3)};
  }
  startSound(rate) {
    this.#mq._mq_start_sound(this.#s, rate);
  }
  stopSound() {
    if (this.#s) this.#mq._mq_stop_sound(this.#s);
  }
  // The samples made since the last call, as Float32Arrays of their own.
  *renderSound() {
    const mq = this.#mq;
    for (;;) {
      const n = mq._mq_render_sound(this.#s);
      if (!n) return;
      const p = mq._mq_sound(this.#s) >> 2;
      yield mq.HEAPF32.slice(p, p + n);
    }
  }
}

// ---- the keyboard and the pause: the module's rules ------------------------------------------

// What mq_key_down and mq_key_up return, and the bits of mq_control (src/web/exports.cpp).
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

async function encodePng(image) {
  const {width, height, pixels, palette} = image;
  const rows = new Uint8Array((width * 3 + 1) * height);
  for (let y = 0, o = 0, i = 0; y < height; ++y) {
    rows[o++] = 0;  // no filter
    for (let x = 0; x < width; ++x, ++i) {
      const c = pixels[i] * 3;
      rows[o++] = palette[c];
      rows[o++] = palette[c + 1];
      rows[o++] = palette[c + 2];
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

// ---- drawing: integer nearest-neighbour, then sharp bilinear to the box, as the window does ----

// The display as indices and the DAC as a 256 x 1 texture; the fragment shader looks the four
// texels around a point up in the palette and blends them with weights that keep each source
// pixel a flat square of the largest whole scale that fits, and blend only across its edges.
const VERTEX_SHADER = `
attribute vec2 corner;
varying vec2 position;
void main() {
  position = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}`;
const FRAGMENT_SHADER = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform sampler2D indices;
uniform sampler2D palette;
uniform vec2 source;  // the display's size
uniform vec2 scale;   // the whole scale per axis, at least 1
varying vec2 position;
vec3 colour(vec2 texel) {
  float index = texture2D(indices, (clamp(texel, vec2(0.0), source - 1.0) + 0.5) / source).r;
  return texture2D(palette, vec2((index * 255.0 + 0.5) / 256.0, 0.5)).rgb;
}
void main() {
  vec2 texel = position * source - 0.5;
  vec2 base = floor(texel);
  vec2 within = texel - base;
  vec2 edge = 0.5 - 0.5 / scale;
  vec2 off = within - 0.5;
  vec2 f = clamp((off - clamp(off, -edge, edge)) * scale + 0.5, 0.0, 1.0);
  vec3 top = mix(colour(base), colour(base + vec2(1.0, 0.0)), f.x);
  vec3 bottom = mix(colour(base + vec2(0.0, 1.0)), colour(base + vec2(1.0, 1.0)), f.x);
  gl_FragColor = vec4(mix(top, bottom, f.y), 1.0);
}`;

class GlScreen {
  #gl;
  #uniforms;
  #width = 0;
  #height = 0;
  constructor(canvas) {
    // WebGL drawn in software (SwiftShader, llvmpipe) costs several times what the 2D canvas
    // does: where the browser admits to a major performance caveat or names such a renderer,
    // the 2D canvas draws instead.
    const gl = canvas.getContext("webgl", {alpha: false, antialias: false, depth: false,
                                           powerPreference: "low-power",
                                           failIfMajorPerformanceCaveat: true});
    if (!gl) throw new Error("no WebGL");
    const info = gl.getExtension("WEBGL_debug_renderer_info");
    const renderer = info ? String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL)) : "";
    if (/SwiftShader|llvmpipe|softpipe|Software/i.test(renderer)) {
      const lose = gl.getExtension("WEBGL_lose_context");
      if (lose) lose.loseContext();
      throw new Error("WebGL in software: " + renderer);
    }
    this.#gl = gl;
    const shader = (type, text) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      return s;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, "corner");
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    // Each texture stays bound to its unit: the indices to 0, the palette to 1.
    const texture = (unit) => {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
      for (const [name, value] of [[gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
                                   [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) {
        gl.texParameteri(gl.TEXTURE_2D, name, value);
      }
    };
    texture(0);
    texture(1);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.uniform1i(gl.getUniformLocation(program, "indices"), 0);
    gl.uniform1i(gl.getUniformLocation(program, "palette"), 1);
    this.#uniforms = {source: gl.getUniformLocation(program, "source"), scale: gl.getUniformLocation(program, "scale")};
  }
  upload(image) {
    const gl = this.#gl;
    gl.activeTexture(gl.TEXTURE0);
    if (image.width !== this.#width || image.height !== this.#height) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.LUMINANCE, image.width, image.height, 0, gl.LUMINANCE,
                    gl.UNSIGNED_BYTE, image.pixels);
      this.#width = image.width;
      this.#height = image.height;
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, image.width, image.height, gl.LUMINANCE, gl.UNSIGNED_BYTE,
                       image.pixels);
    }
    gl.activeTexture(gl.TEXTURE1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, 256, 1, 0, gl.RGB, gl.UNSIGNED_BYTE, image.palette);
  }
  resize(width, height) {
    const canvas = this.#gl.canvas;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    this.draw();
  }
  draw() {
    const gl = this.#gl, canvas = gl.canvas;
    if (!this.#width) return;
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.uniform2f(this.#uniforms.source, this.#width, this.#height);
    gl.uniform2f(this.#uniforms.scale, Math.max(1, Math.floor(canvas.width / this.#width)),
                 Math.max(1, Math.floor(canvas.height / this.#height)));
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }
  release() {
    const lose = this.#gl.getExtension("WEBGL_lose_context");
    if (lose) lose.loseContext();
  }
}

// Without WebGL (or with WebGL in software): the display as RGBA, enlarged by the whole scale
// per axis without smoothing into the canvas, which the compositor then scales to the box with
// its bilinear filter: one raster pass a frame, the other one the compositor makes anyway.
class CanvasScreen {
  #canvas;
  #context;
  #source = document.createElement("canvas");
  #image = null;
  #box = [1, 1];
  constructor(canvas) {
    this.#canvas = canvas;
    this.#context = canvas.getContext("2d", {alpha: false});
    if (!this.#context) throw new Error("no 2D canvas");
  }
  upload(image) {
    if (!this.#image || this.#image.width !== image.width || this.#image.height !== image.height) {
      this.#image = new ImageData(image.width, image.height);
      this.#source.width = image.width;
      this.#source.height = image.height;
    }
    const rgba = new Uint32Array(this.#image.data.buffer), {pixels, palette} = image;
    const colours = new Uint32Array(256);
    for (let c = 0; c < 256; ++c) {
      colours[c] = 0xFF000000 | palette[3 * c + 2] << 16 | palette[3 * c + 1] << 8 | palette[3 * c];
    }
    for (let i = 0; i < pixels.length; ++i) rgba[i] = colours[pixels[i]];
    this.#source.getContext("2d").putImageData(this.#image, 0, 0);
  }
  resize(width, height) {
    this.#box = [width, height];
    this.draw();
  }
  draw() {
    if (!this.#image) return;
    const canvas = this.#canvas, {width, height} = this.#image;
    const wide = width * Math.max(1, Math.floor(this.#box[0] / width));
    const high = height * Math.max(1, Math.floor(this.#box[1] / height));
    if (canvas.width !== wide || canvas.height !== high) {
      canvas.width = wide;
      canvas.height = high;
    }
    this.#context.imageSmoothingEnabled = false;
    this.#context.drawImage(this.#source, 0, 0, wide, high);
  }
  release() {}
}

// ---- the element ----------------------------------------------------------------------------

const STYLE = `
:host { display: block; position: relative; aspect-ratio: 4 / 3; background: #000;
        outline: none; user-select: none; -webkit-user-select: none; overflow: hidden;
        contain: content; }
:host(:focus-visible) { outline: 2px solid #8ab4f8; outline-offset: 2px; }
:host(:fullscreen) { aspect-ratio: auto; width: 100vw; height: 100vh; }
.screen, .poster { position: absolute; touch-action: manipulation; }
.poster[hidden], .bar[hidden], .message[hidden], .progress[hidden] { display: none; }
.bar { position: absolute; left: 0; right: 0; bottom: 0; display: flex; gap: 0.5em;
       align-items: center; padding: 0.4em 0.6em; font: 13px/1.2 system-ui, sans-serif;
       color: #eee; background: linear-gradient(transparent, rgba(0, 0, 0, 0.75));
       opacity: 0; transition: opacity 0.3s; }
/* Shown while paused, ended or seeking, while the pointer moves and a while after, after a tap,
   or while a button has the focus. */
:host(:not([data-state="playing"])) .bar, .bar.shown, .bar.seeking, .bar:focus-within { opacity: 1; }
button { font: inherit; color: inherit; background: rgba(255, 255, 255, 0.15);
         border: 1px solid rgba(255, 255, 255, 0.35); border-radius: 4px; padding: 0.2em 0.6em;
         cursor: pointer; }
button:hover { background: rgba(255, 255, 255, 0.3); }
button:focus-visible { outline: 2px solid #8ab4f8; }
/* A finger needs 44 x 44 CSS pixels. */
.bar.touch button { min-width: 44px; min-height: 44px; }
@media (pointer: coarse) { button { min-width: 44px; min-height: 44px; } }
.time { font-variant-numeric: tabular-nums; flex: 1; white-space: nowrap; overflow: hidden; }
.progress { position: absolute; left: 0; bottom: 0; height: 3px; background: #8ab4f8; }
.message { position: absolute; left: 1em; right: 1em; top: 1em; color: #fff; font: 14px/1.4
           system-ui, sans-serif; background: rgba(160, 0, 0, 0.85); padding: 0.6em 0.8em;
           border-radius: 4px; white-space: pre-wrap; overflow-wrap: anywhere; }
`;

const ATTRIBUTES = ["src", "muted", "poster", "controls", "loop", "max-seconds"];

class MarqueePlayer extends HTMLElement {
  static get observedAttributes() {
    return ATTRIBUTES;
  }

  // the parts of the shadow tree
  #canvas;
  #posterCanvas;
  #message;
  #bar;
  #timeLabel;
  #progress;
  #playButton;
  #keyButton;
  #soundButton;
  #fullscreenButton;
  #screen = null;  // GlScreen or CanvasScreen while connected

  #session = null;
  #source = undefined;   // what is shown: {url} or {bytes, name} or null (the built-in show)
  #state = "loading";
  #error = null;
  #kind = "";
  #warnings = [];
  #time = 0;             // virtual seconds of the picture on show
  #frameShown = -1;
  #image = null;         // the display on show: {width, height, pixels, palette} of its own
  #loadCount = 0;
  #loaded = false;
  #ready;
  #settleReady = null;
  #seek = null;          // the seek under way: {token, resolve, reject, target}
  #playWaiters = [];     // play() promises until the show plays
  #playingSent = false;  // 'playing' sent since the last start
  #animation = 0;
  #lastTimeUpdate = 0;
  #audio = null;         // {context, node, gain} once a gesture allowed it
  #sound = null;         // {base, first, posted, shownAtStart}: the synthesiser's stream
  #muted = false;
  #volume = 1;
  #barTimer = 0;
  #label = "";
  #resizer;
  #viewer;               // an IntersectionObserver: a player out of view draws nothing
  #inView = true;
  #pendingFree = 0;      // a timer that frees the session once the element has stayed away
  #resumeOnReturn = false;
  #posterWanted = true;

  constructor() {
    super();
    const root = this.attachShadow({mode: "open"});
    root.innerHTML = `<style>${STYLE}</style>
      <canvas class="screen" part="screen" width="320" height="200"></canvas>
      <canvas class="poster" part="poster" hidden></canvas>
      <div class="message" part="message" role="alert" hidden></div>
      <div class="bar" part="controls">
      <button class="play" part="play-button" title="Play or pause">Play</button>
      <span class="time" part="time">0:00.00</span>
      <button class="key" part="key-button" title="A key, as on the PC: the show ends">Key</button>
      <button class="sound" part="sound-button" title="Sound on or off">Sound off</button>
      <button class="fullscreen" part="fullscreen-button" title="Fullscreen">Fullscreen</button>
      <div class="progress" part="progress" hidden></div></div>`;
    const $ = (selector) => root.querySelector(selector);
    this.#canvas = $(".screen");
    this.#posterCanvas = $(".poster");
    this.#message = $(".message");
    this.#bar = $(".bar");
    this.#timeLabel = $(".time");
    this.#progress = $(".progress");
    this.#playButton = $(".play");
    this.#keyButton = $(".key");
    this.#soundButton = $(".sound");
    this.#fullscreenButton = $(".fullscreen");
    this.#newReady();

    this.#playButton.addEventListener("click", () => (this.paused ? this.play().catch(() => {}) : this.pause()));
    this.#keyButton.addEventListener("click", () => this.#control(INPUT_KEYSTROKE));
    this.#soundButton.addEventListener("click", () => (this.muted = this.#soundOn()));
    this.#fullscreenButton.addEventListener("click", () => this.#toggleFullscreen());
    this.addEventListener("keydown", (event) => this.#onKey(event, true));
    this.addEventListener("keyup", (event) => this.#onKey(event, false));
    this.addEventListener("pointermove", (event) => {
      if (event.pointerType !== "touch") this.#showControls();
    });
    // A gesture on this player (a click, a tap, a key, the focus) starts its sound, and no
    // other player's.
    this.addEventListener("pointerdown", (event) => {
      if (event.pointerType === "touch" && !this.#bar.classList.contains("touch")) {
        this.#bar.classList.add("touch");
        this.#updateSoundButton();
      }
      this.#startAudio();
    });
    this.addEventListener("focus", () => this.#startAudio());
    this.#resizer = new ResizeObserver(() => this.#fit());
    this.#viewer = new IntersectionObserver((entries) => {
      const inView = entries[entries.length - 1].isIntersecting;
      if (inView && !this.#inView && this.#image && this.#screen) {
        this.#screen.upload(this.#image);
        this.#screen.draw();
      }
      this.#inView = inView;
    });
  }

  // A player with autoplay and without muted starts its sound at the first gesture anywhere.
  #onPageGesture = () => {
    if (this.hasAttribute("autoplay") && !this.#muted) this.#startAudio();
  };
  #onVisibility = () => {
    if (document.hidden) {
      this.#stopLoop();
      this.#stopSound();
      this.#suspendAudio();
    } else if (this.#state === "playing" && !this.#seek) {
      this.#startLoop();
    }
  };

  connectedCallback() {
    if (!this.hasAttribute("tabindex")) this.tabIndex = 0;  // it takes the keyboard
    if (this.#pendingFree) {
      // Moved within the page: it goes on as it was.
      clearTimeout(this.#pendingFree);
      this.#pendingFree = 0;
    }
    this.#screen = this.#makeScreen();
    this.#resizer.observe(this);
    this.#viewer.observe(this);
    for (const type of ["pointerdown", "keydown"]) {
      document.addEventListener(type, this.#onPageGesture, {capture: true});
    }
    document.addEventListener("visibilitychange", this.#onVisibility);
    this.#updateBar();
    if (this.#image) this.#screen.upload(this.#image);
    this.#fit();
    if (!this.#session) {
      // New, or back after its session was freed: loaded (again) as a new player.
      this.#muted = this.hasAttribute("muted");
      this.#updateSoundButton();
      this.#load(this.#source !== undefined ? this.#source : this.#sourceOfAttributes());
    } else if (this.#resumeOnReturn) {
      this.#resumeOnReturn = false;
      this.#startLoop();
    }
  }

  disconnectedCallback() {
    this.#resumeOnReturn = this.#state === "playing" && !this.#seek;
    this.#stopLoop();
    this.#stopSound();
    this.#suspendAudio();
    for (const type of ["pointerdown", "keydown"]) {
      document.removeEventListener(type, this.#onPageGesture, {capture: true});
    }
    document.removeEventListener("visibilitychange", this.#onVisibility);
    this.#resizer.disconnect();
    this.#viewer.disconnect();
    this.#screen.release();  // browsers keep a few WebGL contexts only
    this.#screen = null;
    // Gone for longer than a move: the session, the audio context and all they hold go.
    this.#pendingFree = setTimeout(() => {
      this.#pendingFree = 0;
      this.#cancelSeek("the player left the page");
      ++this.#loadCount;
      if (this.#session) this.#session.free();
      this.#session = null;
      this.#loaded = false;
      this.#resumeOnReturn = false;
      if (this.#audio) this.#audio.context.close().catch(() => {});
      this.#audio = null;
      if (this.#state === "playing") this.#setState("paused", "pause");
    }, 0);
  }

  attributeChangedCallback(name, before, after) {
    if (before === after) return;
    if (name === "src") {
      this.#source = undefined;
      if (this.isConnected && this.#session) this.load();
    }
    else if (name === "muted") this.muted = after !== null;
    else if (name === "controls") this.#updateBar();
    else if (name === "poster") this.#showPoster();
    else if (name === "max-seconds" && this.isConnected && this.#session) {
      this.#load(this.#source !== undefined ? this.#source : this.#sourceOfAttributes());  // the same show
    }
  }

  // ---- properties ---------------------------------------------------------------------------

  get ready() {
    return this.#ready;
  }
  // 'loading', 'paused', 'playing', 'ended', or 'error' when no show could be loaded.
  get state() {
    return this.#state;
  }
  get error() {
    return this.#error;
  }
  get kind() {
    return this.#kind;
  }
  get warnings() {
    return this.#warnings.slice();
  }
  get time() {
    return this.#time;
  }
  get currentTime() {
    return this.#time;
  }
  set currentTime(seconds) {
    // A setter has no Promise: what is wrong goes to the error event.
    this.seek(seconds).catch((error) => {
      if (error.name !== "AbortError") this.#dispatch("error", {message: error.message});
    });
  }
  get paused() {
    return this.#state !== "playing";
  }
  get ended() {
    return this.#state === "ended";
  }
  get seeking() {
    return this.#seek !== null;
  }
  // The run's limit (the max-seconds attribute, as --max-seconds takes it); without one a show
  // runs until it ends by itself, and the duration is unknown.
  get duration() {
    return this.#loaded && this.hasAttribute("max-seconds") ? Number(this.getAttribute("max-seconds")) : NaN;
  }
  get src() {
    return this.getAttribute("src") || "";
  }
  set src(value) {
    this.setAttribute("src", value);
  }
  get poster() {
    return this.getAttribute("poster") || "";
  }
  set poster(value) {
    this.setAttribute("poster", value);
  }
  get autoplay() {
    return this.hasAttribute("autoplay");
  }
  set autoplay(value) {
    this.toggleAttribute("autoplay", Boolean(value));
  }
  get loop() {
    return this.hasAttribute("loop");
  }
  set loop(value) {
    this.toggleAttribute("loop", Boolean(value));
  }
  // The bar is on unless controls="off" (or "false").
  get controls() {
    return !/^(off|false)$/i.test(this.getAttribute("controls") || "");
  }
  set controls(value) {
    if (value) this.removeAttribute("controls");
    else this.setAttribute("controls", "off");
  }
  get muted() {
    return this.#muted;
  }
  set muted(value) {
    value = Boolean(value);
    if (value !== this.#muted) {
      this.#muted = value;
      this.#updateSoundButton();
      this.#dispatch("volumechange");
    }
    if (value) {
      this.#stopSound();
      this.#suspendAudio();
      if (this.#state === "playing") this.#anchor();
    } else {
      // Unmuting starts the sound if it has not started yet: the audio context needs a
      // gesture, and a click on the sound button is one.
      this.#startAudio();
    }
  }
  get volume() {
    return this.#volume;
  }
  set volume(value) {
    value = Number(value);
    if (!(value >= 0 && value <= 1)) throw new RangeError("volume: " + value + " is not between 0 and 1");
    if (value === this.#volume) return;
    this.#volume = value;
    if (this.#audio) this.#audio.gain.gain.value = value;
    this.#dispatch("volumechange");
  }

  // ---- loading ------------------------------------------------------------------------------

  // The show of the src attribute again, from power-on.
  load() {
    this.#load(this.#sourceOfAttributes());
  }

  // A show from bytes (an ArrayBuffer, a typed array, a Blob or File); null: the built-in show.
  // A Promise, resolved once it is loaded, rejected with what is wrong.
  open(source, name) {
    return this.#open(source, name).then(() => this.#ready);
  }

  #open(source, name) {
    if (source === null || source === undefined) return this.#load(null);
    if (source instanceof Blob) return this.#load({blob: source, name: name || source.name || "show"});
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
      const bytes = source instanceof ArrayBuffer ? new Uint8Array(source)
                                                  : new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
      return this.#load({bytes: bytes.slice(), name: name || "show"});
    }
    const message = "open: " + (typeof source === "string" ? "'" + shortText(source) + "' is text" : "a " + typeof source) +
                    ", not the bytes of a show (an ArrayBuffer, a typed array, a Blob or a File; a URL goes in src)";
    return this.#load({refused: message});
  }

  #sourceOfAttributes() {
    const src = this.src;
    return src ? {url: new URL(src, document.baseURI).href, name: src} : null;
  }

  #newReady() {
    this.#ready = new Promise((resolve, reject) => (this.#settleReady = {resolve, reject}));
    this.#ready.catch(() => {});  // the error event tells those who do not wait on it
  }

  async #bytesOf(source) {
    if (source === null) return null;
    if (source.refused) throw new TypeError(source.refused);
    if (source.bytes) return source;
    if (source.blob) return {bytes: new Uint8Array(await source.blob.arrayBuffer()), name: source.name};
    let response;
    try {
      response = await fetch(source.url);
    } catch (error) {
      throw new Error(source.name + ": cannot be read (" + error.message + ")" +
                      (location.protocol === "file:" ? ": a page from file:// may not fetch; " +
                       "serve the folder (python3 -m http.server)" : ""));
    }
    if (response.status === 404) throw new Error(source.name + ": no such file");
    if (!response.ok) throw new Error(source.name + ": cannot be read (HTTP " + response.status + ")");
    return {bytes: new Uint8Array(await response.arrayBuffer()), name: source.name};
  }

  async #load(source) {
    const count = ++this.#loadCount;
    this.#cancelSeek("another show was opened");
    this.#stopLoop();
    this.#stopSound();
    if (this.#state !== "loading") this.#newReady();
    this.#rejectPlays("another show was opened");
    this.#setState("loading");
    this.#showMessage("");
    try {
      const [mq, show] = await Promise.all([loadModule(), this.#bytesOf(source)]);
      if (count !== this.#loadCount) return;  // another show was asked for meanwhile
      // Far beyond any show (an executable that carries one is 133 KB); the module's memory
      // would keep the space.
      if (show && show.bytes.length > LARGEST_FILE) {
        throw new Error(show.name + ": too large: " + show.bytes.length + " bytes (the page takes " +
                        LARGEST_FILE + " at most)");
      }
      // A new show, a new session: the old one and all it holds go.
      const session = new Session(mq);
      let loaded;
      try {
        loaded = session.load(show);
        const limit = this.getAttribute("max-seconds");
        if (limit !== null) {
          try {
            session.setLimit(limit);
          } catch (error) {
            throw new RangeError(error.message.replace(/^--max-seconds: /, "max-seconds: "));
          }
        }
      } catch (error) {
        session.free();
        throw error;
      }
      if (this.#session) this.#session.free();
      this.#session = session;
      this.#source = source;
      this.#kind = loaded.kind;
      this.#warnings = loaded.warnings;
      this.#error = null;
      this.#loaded = true;
      this.#restart(0);
      this.#showFrame(0);
      this.#posterWanted = true;
      this.#setState("paused");
      this.#dispatch("loadedmetadata");
      this.#dispatch("loadeddata");
      this.#settleReady.resolve();
      if (this.hasAttribute("autoplay")) this.play().catch(() => {});
      else this.#showPoster();
    } catch (error) {
      if (count !== this.#loadCount) return;
      this.#fail(error.message || String(error));
    }
  }

  #fail(message) {
    // A refusal stays on screen and nothing plays instead; a show loaded before is gone too.
    if (this.#session) this.#session.free();
    this.#session = null;
    this.#loaded = false;
    this.#image = null;
    this.#error = {message};
    this.#showMessage(message);
    this.#posterCanvas.hidden = true;
    this.#setState("error");
    this.#rejectPlays(message);
    this.#settleReady.reject(new Error(message));
    this.#dispatch("error", {message});
  }

  #showMessage(text) {
    this.#message.textContent = text;
    this.#message.hidden = !text;
  }

  // ---- control ------------------------------------------------------------------------------

  // A Promise, resolved once the show plays (rejected when a pause() or another show comes
  // first, or the show cannot be loaded).
  play() {
    const promise = new Promise((resolve, reject) => this.#playWaiters.push({resolve, reject}));
    if (this.#state === "loading") {
      this.#ready.then(() => this.#state === "paused" && this.#playWaiters.length && this.play(), () => {});
      return promise;
    }
    if (this.#state === "error") {
      this.#rejectPlays(this.#error.message);
      return promise;
    }
    if (this.#state === "playing") {
      if (this.#playingSent) this.#resolvePlays();
      return promise;
    }
    if (this.#state === "ended") {
      this.#restart(0);  // play again, from power-on
      this.#showFrame(0);
    }
    this.#posterWanted = false;
    this.#posterCanvas.hidden = true;
    this.#setState("playing", "play");
    this.#startAudio(true);
    if (!this.#seek) this.#startLoop();
    return promise;
  }

  pause() {
    if (this.#seek) {
      // The seek stops where the run has got to; that is what shows.
      this.#cancelSeek("pause() came first");
      this.#showFrame(this.#session.nowFrame());
      this.#dispatch("timeupdate");
    }
    this.#rejectPlays("pause() came first");
    if (this.#state !== "playing") return;
    this.#stopLoop();
    this.#stopSound();
    this.#suspendAudio();
    this.#setState("paused", "pause");
    this.#updateTime(true);
  }

  key() {
    if (!this.#loaded || this.#state === "ended" || this.#seek) return;
    this.#posterCanvas.hidden = true;
    this.#session.pressKey();
    // A key while paused is pressed at that moment; the picture goes on when the show does.
  }

  // To the frame that contains `seconds` (a number, or decimal text as `marquee frames --at`
  // takes it); a Promise resolved once that frame is shown. The run is replayed from power-on
  // when the frame lies behind the PC's clock, with the keys pressed before it. A later seek,
  // pause() or another show cancels it (the Promise is rejected with an AbortError).
  async seek(seconds) {
    try {
      await this.#ready;
    } catch (error) {
      throw new Error("seek: no show is loaded (" + error.message + ")");
    }
    let frame, text;
    try {
      text = secondsText(seconds, "seek");
      frame = this.#session.frameAt(text);
    } catch (error) {
      throw new RangeError(error.message.replace(/^--at: /, "seek: "));
    }
    return this.#seekTo(frame, Number(text));
  }

  async snapshot() {
    await this.#ready;
    if (!this.#image) throw new Error("snapshot: nothing is shown yet");
    return encodePng(this.#image);
  }

  #toggleFullscreen() {
    if (document.fullscreenElement === this) document.exitFullscreen();
    else if (this.requestFullscreen) this.requestFullscreen().catch(() => {});
  }

  // ---- the run ------------------------------------------------------------------------------

  #restart(keepKeysBefore) {
    this.#session.restart(keepKeysBefore);
    this.#frameShown = -1;
  }

  // Flat out to `frame`, shown.
  #showFrame(frame) {
    this.#session.advance(frame, frame);
    this.#present(frame);
    this.#time = frame / FRAMES_PER_SECOND;
  }

  #present(frame) {
    const image = this.#session.present(frame);
    this.#frameShown = this.#session.presentedFrame();
    if (!image) return;
    // The module's views are valid until its next call; the element keeps a copy it draws from
    // again after a resize, a move or for a snapshot.
    if (!this.#image || this.#image.width !== image.width || this.#image.height !== image.height) {
      this.#image = {width: image.width, height: image.height,
                     pixels: new Uint8Array(image.width * image.height), palette: new Uint8Array(768)};
    }
    this.#image.pixels.set(image.pixels);
    this.#image.palette.set(image.palette);
    // Scrolled out of view it plays on, with its sound, and draws again once back.
    if (this.#screen && this.#inView) {
      this.#screen.upload(this.#image);
      this.#screen.draw();
    }
  }

  async #seekTo(frame, seconds) {
    this.#cancelSeek("a later seek came first");
    const session = this.#session;
    const seek = {};
    const done = new Promise((resolve, reject) => Object.assign(seek, {resolve, reject}));
    done.catch(() => {});
    this.#seek = seek;
    this.#stopLoop();
    this.#stopSound();
    this.#posterWanted = false;
    this.#posterCanvas.hidden = true;
    this.#dispatch("seeking");
    if (session.seek(frame)) this.#frameShown = -1;
    // A long way runs in slices, each ending on a kept display, so that the page stays
    // responsive and a cancelled seek shows where it stopped.
    const from = session.nowFrame();
    let slice = 70;
    while (session.nowFrame() < frame && !session.ended()) {
      const started = performance.now();
      const to = Math.min(frame, session.nowFrame() + slice);
      session.advance(to, to);
      const took = performance.now() - started;
      slice = Math.max(70, Math.min(frame, Math.round(slice * Math.min(4, SEEK_SLICE_MS / Math.max(took, 0.5)))));
      if (session.nowFrame() < frame && !session.ended()) {
        this.#showProgress((session.nowFrame() - from) / Math.max(1, frame - from), frame);
        await nextTask();
        if (this.#seek !== seek) return done;
      }
    }
    this.#seek = null;
    this.#showProgress(null);
    this.#showFrame(frame);
    this.#time = seconds;
    const endedBefore = session.ended() && frame >= session.nowFrame();
    if (!endedBefore && this.#state === "ended") this.#setState("paused");
    this.#updateTime(true);
    this.#dispatch("timeupdate");
    this.#dispatch("seeked");
    seek.resolve();
    if (endedBefore) this.#finish();  // the show ended before that time
    else if (this.#state === "playing") this.#startLoop();
    return done;
  }

  #cancelSeek(why) {
    if (!this.#seek) return;
    const seek = this.#seek;
    this.#seek = null;
    this.#showProgress(null);
    seek.reject(abortError("seek: cancelled: " + why));
  }

  // The clocks start again from the picture on show: the session's pacing, and the sound's.
  #anchor() {
    if (this.#session) this.#session.paceFromHere();
    if (this.#soundWanted()) this.#startSound();
  }

  #startLoop() {
    if (this.#animation || !this.isConnected || document.hidden) return;
    this.#playingSent = false;
    this.#anchor();
    if (!this.#soundWanted()) this.#startAudio(true);
    this.#animation = requestAnimationFrame((t) => this.#tick(t));
  }

  #stopLoop() {
    if (this.#animation) cancelAnimationFrame(this.#animation);
    this.#animation = 0;
  }

  #tick(wall) {
    this.#animation = 0;
    if (this.#state !== "playing" || this.#seek || !this.#session) return;
    const session = this.#session;
    let virtual;
    if (this.#sound && this.#audio.context.state === "running") {
      const context = this.#audio.context, rate = context.sampleRate;
      const heard = this.#sound.base + (context.currentTime * rate - this.#sound.first) / rate;
      virtual = Math.max(heard, this.#sound.shownAtStart);
      // After a stall the sound starts again from where the picture stands.
      if (virtual - this.#time > LONGEST_STEP_SECONDS) {
        this.#anchor();
        virtual = this.#time;
      }
    } else {
      // The session paces the show by the page's clock (and goes on from where it stands after
      // a stall); a seek's exact time stays until the frame after it.
      virtual = Math.max(this.#time, session.frameDue(performance.now()) / FRAMES_PER_SECOND);
    }
    virtual = Math.max(virtual, this.#time);
    const frame = Math.floor(virtual * FRAMES_PER_SECOND);
    const ahead = this.#sound ? Math.floor((virtual + LEAD_SECONDS) * FRAMES_PER_SECOND) : frame;
    session.advance(ahead, frame);
    this.#present(frame);
    this.#time = virtual;
    if (this.#sound) this.#feedSound();
    if (!this.#playingSent) {
      this.#playingSent = true;
      this.#dispatch("playing");
      this.#resolvePlays();
    }
    if (wall - this.#lastTimeUpdate >= TIME_UPDATE_MS) {
      this.#lastTimeUpdate = wall;
      this.#updateTime(false);
      this.#dispatch("timeupdate");
    }
    if (session.ended() && frame >= session.nowFrame()) return this.#finish();
    this.#animation = requestAnimationFrame((t) => this.#tick(t));
  }

  #finish() {
    const session = this.#session;
    this.#stopLoop();
    this.#stopSound();
    const detail = {exitCode: session.exitCode(), why: ["", "terminated", "powered off", "limit"][session.ended()]};
    this.#updateTime(true);
    this.#dispatch("timeupdate");
    if (this.hasAttribute("loop")) {
      // Again from power-on, without a pause between.
      this.#dispatch("ended", detail);
      this.#restart(0);
      this.#showFrame(0);
      if (this.#state === "playing") this.#startLoop();
      return;
    }
    this.#suspendAudio();
    this.#setState("ended", "pause");
    this.#rejectPlays("the show ended");
    this.#dispatch("ended", detail);
  }

  #resolvePlays() {
    for (const waiter of this.#playWaiters.splice(0)) waiter.resolve();
  }

  #rejectPlays(why) {
    for (const waiter of this.#playWaiters.splice(0)) waiter.reject(abortError("play: " + why));
  }

  // ---- sound --------------------------------------------------------------------------------

  #soundWanted() {
    return !this.#muted && this.#audio && this.#audio.node && this.#audio.context.state === "running" &&
           this.#state === "playing" && !this.#seek;
  }

  // The audio context of this player: made at a gesture on it (browsers allow none sooner),
  // resumed while it plays, suspended while it is paused, has ended or is hidden. `quiet`: only
  // an audio context this player already has.
  async #startAudio(quiet) {
    if (this.#muted || !this.isConnected || (quiet && !this.#audio)) return;
    if (this.#state !== "playing" && this.#audio) return;  // nothing to hear yet
    try {
      if (!this.#audio) {
        const context = new AudioContext({latencyHint: "interactive"});
        const gain = context.createGain();
        gain.gain.value = this.#volume;
        gain.connect(context.destination);
        this.#audio = {context, node: null, gain, allowed: false};
        // A data: URL serves pages from file:// as well as from a server.
        await context.audioWorklet.addModule(
            "data:text/javascript;charset=utf-8," + encodeURIComponent(MARQUEE_WORKLET_SOURCE));
        const node = new AudioWorkletNode(context, "marquee-speaker", {outputChannelCount: [1]});
        node.connect(gain);
        this.#audio.node = node;
        // Until the browser lets it run once (at a gesture), the button asks for a click.
        // A context that starts running late (Firefox) while nothing is to be heard is
        // suspended again.
        context.addEventListener("statechange", () => {
          if (context.state === "running") {
            this.#audio.allowed = true;
            if (this.#state !== "playing" || this.#muted || document.hidden) this.#suspendAudio();
          }
          this.#updateSoundButton();
        });
      }
      const context = this.#audio.context;
      if (context.state === "running") this.#audio.allowed = true;
      if (this.#state === "playing" && !document.hidden) {
        if (context.state !== "running") await context.resume();
        this.#audio.allowed = true;  // resume() settles once the context runs
      } else if (context.state === "running") {
        await context.suspend();
      }
    } catch (error) {
      this.#soundButton.title = "No sound: " + error.message;
      return;
    }
    this.#updateSoundButton();
    if (this.#soundWanted() && !this.#sound) this.#anchor();
  }

  #suspendAudio() {
    if (this.#audio && this.#audio.context.state === "running") this.#audio.context.suspend().catch(() => {});
  }

  #startSound() {
    const context = this.#audio.context, rate = context.sampleRate;
    this.#session.startSound(rate);
    this.#audio.node.port.postMessage({flush: true});
    this.#sound = {
      base: this.#session.nowSeconds(),
      first: Math.ceil((context.currentTime + LEAD_SECONDS) * rate),
      posted: 0,
      shownAtStart: this.#time,
    };
    this.#updateSoundButton();
  }

  #feedSound() {
    for (const samples of this.#session.renderSound()) {
      this.#audio.node.port.postMessage({at: this.#sound.first + this.#sound.posted, samples}, [samples.buffer]);
      this.#sound.posted += samples.length;
    }
  }

  #stopSound() {
    if (!this.#sound) return;
    this.#sound = null;
    if (this.#session) this.#session.stopSound();
    if (this.#audio && this.#audio.node) this.#audio.node.port.postMessage({flush: true});
  }

  #soundOn() {
    return Boolean(!this.#muted && this.#audio && this.#audio.node && this.#audio.allowed);
  }

  #updateSoundButton() {
    const on = this.#soundOn();
    const text = on ? "Sound on" : this.#muted ? "Sound off" : this.#bar.classList.contains("touch") ? "Tap for sound"
                                                                                   : "Click for sound";
    if (this.#soundButton.textContent !== text) this.#soundButton.textContent = text;
    this.#soundButton.setAttribute("aria-pressed", String(on));
  }

  // ---- input and layout -----------------------------------------------------------------------

  // A key event through the module's key rule, then its pause rule. Keys that move the focus,
  // and keys on the element's own buttons, are the page's.
  #onKey(event, down) {
    if (event.defaultPrevented || !this.#session) return;
    if (event.code === "Tab" || this.#bar.contains(event.composedPath()[0])) return;
    const action = down ? this.#session.keyDown(event) : this.#session.keyUp(event);
    if (!action) return;
    if (action === ACTION_FULLSCREEN) this.#toggleFullscreen();
    else if (!this.#control(this.#session.controlInput(action))) return;  // then it is the page's
    if (!event.ctrlKey && !event.metaKey) event.preventDefault();
  }

  // The pause rule carried out for an input: the keystroke is buffered when the show plays, Pause
  // holds it, the next keystroke goes on with it. False when the player takes no input now.
  #control(input) {
    if (input < 0 || this.#seek || (this.#state !== "playing" && this.#state !== "paused")) return false;
    this.#posterCanvas.hidden = true;
    const playing = (this.#session.control(input) & CONTROL_PLAYING) !== 0;
    if (playing && this.#state === "paused") this.play().catch(() => {});
    else if (!playing && this.#state === "playing") this.pause();
    return true;
  }

  #showControls() {
    this.#bar.classList.add("shown");
    clearTimeout(this.#barTimer);
    this.#barTimer = setTimeout(() => this.#bar.classList.remove("shown"), CONTROLS_SHOWN_MS);
    this.#updateTime(true);
  }

  #updateBar() {
    this.#bar.hidden = !this.controls;
  }

  #makeScreen() {
    try {
      return new GlScreen(this.#freshCanvas());
    } catch (error) {
      return new CanvasScreen(this.#freshCanvas());
    }
  }

  // A fresh canvas: one whose WebGL context was given back, or tried, can get no other.
  #freshCanvas() {
    const canvas = this.#canvas.cloneNode();
    this.#canvas.replaceWith(canvas);
    // A tap on the picture shows the controls; a key is their Key button.
    canvas.addEventListener("pointerup", (event) => {
      if (event.pointerType === "touch") this.#showControls();
    });
    this.#canvas = canvas;
    return canvas;
  }

  // The display scaled to the largest 4:3 box that fits, its canvas at the device's pixels.
  #fit() {
    const width = this.clientWidth, height = this.clientHeight;
    if (!width || !height) return;
    const boxWidth = Math.min(width, height * 4 / 3), boxHeight = boxWidth * 3 / 4;
    const box = {width: boxWidth + "px", height: boxHeight + "px",
                 left: (width - boxWidth) / 2 + "px", top: (height - boxHeight) / 2 + "px"};
    Object.assign(this.#canvas.style, box);
    Object.assign(this.#posterCanvas.style, box);
    const ratio = window.devicePixelRatio || 1;
    if (this.#screen) {
      this.#screen.resize(Math.max(1, Math.round(boxWidth * ratio)), Math.max(1, Math.round(boxHeight * ratio)));
    }
  }

  // Before the first play or seek: the poster attribute's picture, else the show's display at
  // 6 s, as `marquee thumbnail` chooses it.
  #showPoster() {
    if (!this.#posterWanted || !this.#loaded || this.#state === "playing") {
      this.#posterCanvas.hidden = true;
      return;
    }
    const canvas = this.#posterCanvas, context = canvas.getContext("2d");
    const url = this.poster;
    if (url) {
      const picture = new Image();
      picture.onload = () => {
        if (this.poster !== url) return;
        canvas.width = picture.naturalWidth;
        canvas.height = picture.naturalHeight;
        context.drawImage(picture, 0, 0);
        canvas.hidden = !this.#posterWanted;
      };
      picture.src = url;
      return;
    }
    const {width, height, rgb} = this.#session.poster(640);
    const image = new ImageData(width, height);
    for (let i = 0, o = 0; i < rgb.length; i += 3, o += 4) {
      image.data[o] = rgb[i];
      image.data[o + 1] = rgb[i + 1];
      image.data[o + 2] = rgb[i + 2];
      image.data[o + 3] = 255;
    }
    canvas.width = width;
    canvas.height = height;
    context.putImageData(image, 0, 0);
    canvas.hidden = false;
  }

  #setState(state, event) {
    if (state === this.#state) return;
    this.#state = state;
    if (this.#session) this.#session.setPaused(state !== "playing");
    this.dataset.state = state;
    const label = state === "playing" ? "Pause" : state === "ended" ? "Play again" : "Play";
    if (this.#playButton.textContent !== label) this.#playButton.textContent = label;
    this.#keyButton.disabled = state !== "playing" && state !== "paused";
    if (event) this.#dispatch(event);
    this.#dispatch("statechange", {state});
    this.#updateTime(true);
  }

  // The time label, rewritten only when what it shows changes: to the hundredth while the show
  // stands, while playing a few times a second and only while the controls can be seen.
  #updateTime(standing) {
    if (this.#seek) return;
    const visible = this.#state !== "playing" || this.#bar.classList.contains("shown") ||
                    this.#bar.matches(":focus-within");
    if (!visible || !this.controls) return;
    this.#setLabel(formatTime(this.#time, standing || this.#state !== "playing" ? 2 : 1));
    if (this.#state !== "playing") this.#timeLabel.title = "display frame " + Math.max(0, this.#frameShown);
  }

  #setLabel(text) {
    if (text === this.#label) return;
    this.#label = text;
    this.#timeLabel.textContent = text;
  }

  #showProgress(fraction, frame) {
    this.#bar.classList.toggle("seeking", fraction !== null);
    this.#progress.hidden = fraction === null;
    if (fraction === null) return;
    const percent = Math.floor(fraction * 100);
    this.#progress.style.width = percent + "%";
    this.#setLabel("Seeking to " + formatTime(frame / FRAMES_PER_SECOND, 0) + ": " + percent + "%");
  }

  #dispatch(type, detail) {
    this.dispatchEvent(detail === undefined ? new Event(type) : new CustomEvent(type, {detail}));
  }
}

// The next turn of the event loop, without the 4 ms that nested timeouts wait: a message to
// ourselves. A timeout races it, for browsers run on virtual time (headless screenshots), which
// skip ahead to the next timer and may deliver no message before their budget ends.
const taskChannel = new MessageChannel();
const taskQueue = [];
taskChannel.port1.onmessage = () => taskQueue.shift()();
function nextTask() {
  return new Promise((resolve) => {
    let done = false;
    const once = () => {
      if (!done) resolve((done = true));
    };
    taskQueue.push(once);
    taskChannel.port2.postMessage(0);
    setTimeout(once, 0);
  });
}

customElements.define("marquee-player", MarqueePlayer);
