#!/usr/bin/env node
// The web module's runs are the native runs: for every case below, the machine trace of the
// wasm build, stepped the way the page steps it, equals `marquee trace` byte for byte; and a
// seek's replay from power-on keeps the keys pressed before the frame sought and no others; and
// its sound is the sound of `marquee wav`, sample for sample; and the page's keys go through the
// module's key rule, its pause rule and the BIOS keyboard buffer of 15 keystrokes, and its
// pacing by the page's clock.
//
//   node module_under_node.js --web build/web --marquee build/release/marquee --demo demo.blk
//
// Exit status: 0 when every trace matched, 1 on a mismatch, 77 when the web build is missing.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const {execFileSync} = require("child_process");

const SKIPPED = 77;

function option(name) {
  const i = process.argv.indexOf("--" + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error("missing --" + name);
  return process.argv[i + 1];
}

// Show files of every form the loader takes, and a hostile one, from the demo's block.
function writeShows(folder, demoBlock) {
  const image = Buffer.concat([Buffer.alloc(10), demoBlock]);
  const exe = Buffer.concat([Buffer.from("MZ"), Buffer.alloc(0x1230 - 2), image, Buffer.alloc(77)]);
  let seed = 12345;
  const noise = Buffer.alloc(demoBlock.length);
  for (let i = 0; i < noise.length; ++i) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    noise[i] = seed >>> 24;
  }
  const shows = {"demo.blk": demoBlock, "demo.img": image, "demo.exe": exe, "noise.blk": noise};
  for (const [name, bytes] of Object.entries(shows)) fs.writeFileSync(path.join(folder, name), bytes);
}

const CASES = [
  {show: "demo.blk", keys: ["3"], steps: "frames"},
  {show: "demo.exe", keys: ["12.345"], steps: "odd"},
  {show: "demo.img", limit: "20", steps: "seconds"},
  {show: "demo.blk", keys: ["0.7"], set: ["opening_effect=3", "entrance_effect=9", "exit_effect=10"],
   steps: "odd"},
  {show: "demo.blk", keys: ["6"], set: ["entrance_effect=5", "exit_effect=4"], steps: "frames"},
  {show: "demo.blk", keys: ["1", "1.2"], set: ["entrance_effect=7", "exit_effect=8"], steps: "odd"},
  {show: "noise.blk", limit: "15", steps: "odd"},
];

// How far each call to the module advances, in frames: one frame, uneven strides that end
// inside waits, or a second at a time.
function nextFrame(steps, frame, call) {
  if (steps === "frames") return frame + 1;
  if (steps === "seconds") return frame + 70;
  return frame + 1 + ((call * 7919) % 23);
}

function wasmTrace(mq, folder, c) {
  const s = mq.new();
  try {
    if (!mq.load(s, fs.readFileSync(path.join(folder, c.show)), c.show)) throw new Error(mq.message(s));
    for (const assignment of c.set || []) if (!mq.call("set_field", s, assignment)) throw new Error(mq.message(s));
    for (const key of c.keys || []) if (!mq.call("key_at", s, key)) throw new Error(mq.message(s));
    if (c.limit && !mq.call("set_limit", s, c.limit)) throw new Error(mq.message(s));
    mq.raw._mq_restart(s, -1, 1);
    for (let frame = 0, call = 0; !mq.raw._mq_ended(s); ++call) {
      frame = nextFrame(c.steps, frame, call);
      mq.raw._mq_advance(s, frame, frame);
    }
    const text = mq.raw._mq_trace_text(s);
    return Buffer.from(mq.raw.HEAPU8.subarray(text, text + mq.raw._mq_trace_size(s)));
  } finally {
    mq.raw._mq_delete(s);
  }
}

// The page's seek: a key pressed while the run is stepped, then a replay from power-on that keeps
// the keys pressed before the frame sought (the same run again) or drops them (the run without).
function seekTraces(mq, folder) {
  const s = mq.new();
  const trace = () => {
    const text = mq.raw._mq_trace_text(s);
    return Buffer.from(mq.raw.HEAPU8.subarray(text, text + mq.raw._mq_trace_size(s)));
  };
  const toEnd = () => {
    for (let frame = mq.raw._mq_now_frame(s) + 1; !mq.raw._mq_ended(s); frame += 5) mq.raw._mq_advance(s, frame, frame);
  };
  try {
    if (!mq.call("set_limit", s, "10")) throw new Error(mq.message(s));
    mq.raw._mq_restart(s, -1, 1);
    mq.raw._mq_advance(s, 210, 210);
    mq.raw._mq_press_key(s);
    toEnd();
    const pressed = trace();
    mq.raw._mq_restart(s, 300, 1);  // a seek to frame 300, after the key
    toEnd();
    const kept = trace();
    mq.raw._mq_restart(s, 100, 1);  // to frame 100, before it
    toEnd();
    return {pressed, kept, dropped: trace()};
  } finally {
    mq.raw._mq_delete(s);
  }
}

// The page's keys and pacing, as the module's rules take them. Returns what went wrong, one a
// line.
function sessionRules(mq) {
  const s = mq.new();
  const problems = [];
  const expect = (what, actual, expected) => {
    if (actual !== expected) problems.push(what + ": " + actual + ", not " + expected);
  };
  try {
    // KeyboardEvent.code and the modifiers (1 Alt, 2 Ctrl) to an action: 0 none, 1 keystroke,
    // 2 fullscreen, 3 Pause, 4 Print Screen.
    const keyDown = (code, modifiers) => mq.raw.ccall(
        "mq_key_down", "number", ["number", "string", "number", "number"], [s, code, modifiers, 0]);
    for (const [code, modifiers, action] of [
      ["KeyA", 0, 1], ["Digit0", 0, 1], ["Space", 0, 1], ["NumpadEnter", 0, 1], ["F12", 0, 1],
      ["ShiftLeft", 0, 0], ["AltLeft", 1, 0], ["CapsLock", 0, 0], ["MetaLeft", 0, 0], ["F13", 0, 0],
      ["", 0, 0], ["Pause", 0, 3], ["Pause", 2, 1], ["PrintScreen", 0, 4], ["Enter", 1, 2],
    ]) {
      expect("the action of " + JSON.stringify(code) + " with modifiers " + modifiers, keyDown(code, modifiers), action);
    }
    expect("Alt+Numpad6 alone", keyDown("Numpad6", 1), 0);
    expect("Alt going up after Alt+Numpad6", mq.raw.ccall("mq_key_up", "number", ["number", "string"], [s, "AltLeft"]), 1);

    // Pacing by the page's clock in milliseconds: 70.086 frames a second, from the frame
    // presented; after a stall the show goes on from there.
    mq.raw._mq_restart(s, -1, 0);
    const presentDue = (ms) => {
      const frame = mq.raw._mq_frame_due(s, ms);
      mq.raw._mq_advance(s, frame, frame);
      mq.raw._mq_present(s, frame);
      return frame;
    };
    expect("the frame due where the pacing starts", presentDue(5000), 0);
    expect("the frame due 50 ms later", presentDue(5050), 3);
    expect("the frame due 100 ms later", presentDue(5100), 7);
    expect("the frame due after a stall of a minute", presentDue(65100), 7);
    expect("the frame due 50 ms after the stall", presentDue(65150), 11);

    mq.raw._mq_advance(s, 700, 700);  // ten seconds in, the text scrolling
    mq.raw._mq_set_paused(s, 0);
    // The pause rule's bits: 1 playing after it, 8 a keystroke buffered.
    expect("Pause while playing", mq.raw._mq_control(s, 1), 0);
    const before = mq.raw._mq_now_frame(s);
    expect("the step button (4: stepped, paused)", mq.raw._mq_control(s, 4), 4);
    expect("the frame after a step", mq.raw._mq_now_frame(s), before + 1);
    expect("a stepped frame's display to present", mq.raw._mq_present(s, before + 1), 1);
    expect("a keystroke while paused (resumes, not buffered)", mq.raw._mq_control(s, 0), 1);
    let buffered = 0;
    for (let i = 0; i < 20; ++i) if (mq.raw._mq_control(s, 0) & 8) ++buffered;
    expect("keystrokes buffered of 20 typed at once", buffered, 15);
    expect("mq_press_key with the buffer full", mq.raw._mq_press_key(s), 0);
    // The show reads one at its next frame, which makes room for one more.
    mq.raw._mq_advance(s, 702, 702);
    expect("mq_press_key after the show read a key", mq.raw._mq_press_key(s), 1);
    expect("mq_press_key with the buffer full again", mq.raw._mq_press_key(s), 0);
  } finally {
    mq.raw._mq_delete(s);
  }
  return problems;
}

// The sound the page gets: the synthesiser started at power-on, fed while the run is stepped.
function wasmSound(mq, seconds) {
  const s = mq.new();
  const chunks = [];
  try {
    if (!mq.call("set_limit", s, seconds)) throw new Error(mq.message(s));
    mq.raw._mq_restart(s, -1, 0);
    mq.raw._mq_start_sound(s, 48000);
    for (let frame = 1, call = 0; !mq.raw._mq_ended(s); ++call) {
      frame = nextFrame("odd", frame, call);
      mq.raw._mq_advance(s, frame, frame);
      for (let n; (n = mq.raw._mq_render_sound(s));) {
        const p = mq.raw._mq_sound(s) >> 2;
        chunks.push(Int16Array.from(mq.raw.HEAPF32.subarray(p, p + n), (x) => Math.round(x * 32768)));
      }
    }
  } finally {
    mq.raw._mq_delete(s);
  }
  const all = new Int16Array(chunks.reduce((sum, c) => sum + c.length, 0));
  chunks.reduce((at, c) => (all.set(c, at), at + c.length), 0);
  return all;
}

function nativeSound(marquee, folder, seconds) {
  const out = path.join(folder, "native.wav");
  execFileSync(marquee, ["wav", "--max-seconds", seconds, "--force", "-o", out], {stdio: ["ignore", "ignore", "pipe"]});
  const wav = fs.readFileSync(out);
  let at = 12;
  while (wav.toString("latin1", at, at + 4) !== "data") at += 8 + wav.readUInt32LE(at + 4);
  const data = wav.subarray(at + 8, at + 8 + wav.readUInt32LE(at + 4));
  return new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length));
}

function nativeTrace(marquee, folder, c) {
  const out = path.join(folder, "native.trace");
  const args = ["trace", path.join(folder, c.show), "--force", "-o", out];
  for (const key of c.keys || []) args.push("--key-at", key);
  for (const assignment of c.set || []) args.push("--set", assignment);
  if (c.limit) args.push("--max-seconds", c.limit);
  execFileSync(marquee, args, {stdio: ["ignore", "ignore", "pipe"]});
  return fs.readFileSync(out);
}

async function main() {
  const web = option("web");
  const moduleFile = path.resolve(web, "marquee-web.js");
  if (!fs.existsSync(moduleFile)) {
    console.log("SKIP: " + moduleFile + " is missing (make web builds it)");
    return SKIPPED;
  }
  const raw = await require(moduleFile)({wasmBinary: fs.readFileSync(path.resolve(web, "marquee-web.wasm"))});
  const mq = {
    raw,
    new: () => raw._mq_new(),
    call: (name, s, text) => raw.ccall("mq_" + name, "number", ["number", "string"], [s, text]),
    message: (s) => raw.UTF8ToString(raw._mq_message(s)),
    load(s, bytes, name) {
      const p = raw._malloc(bytes.length);
      raw.HEAPU8.set(bytes, p);
      const ok = raw.ccall("mq_load", "number", ["number", "number", "number", "string"],
                           [s, p, bytes.length, name]);
      raw._free(p);
      return ok;
    },
  };

  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "marquee-web-trace-"));
  let failures = 0;
  try {
    writeShows(folder, fs.readFileSync(option("demo")));
    for (const c of CASES) {
      const name = JSON.stringify(c);
      const expected = nativeTrace(option("marquee"), folder, c);
      const actual = wasmTrace(mq, folder, c);
      if (Buffer.compare(expected, actual) === 0) {
        console.log("same trace (" + expected.length + " bytes): " + name);
        continue;
      }
      ++failures;
      const lines = [expected.toString().split("\n"), actual.toString().split("\n")];
      let i = 0;
      while (i < lines[0].length && lines[0][i] === lines[1][i]) ++i;
      console.log("FAIL: " + name + ": traces differ at line " + (i + 1) + "\n  native: " +
                  lines[0][i] + "\n  wasm:   " + lines[1][i]);
    }
    // The last moments differ on purpose: the file ends at the limit, the page's stream lets
    // the last steps ring out.
    const expected = nativeSound(option("marquee"), folder, "8");
    const actual = wasmSound(mq, "8");
    const compared = expected.length - 64;
    let first = -1;
    for (let i = 0; i < compared && first < 0; ++i) if (expected[i] !== actual[i]) first = i;
    if (actual.length >= compared && first < 0 && expected.some((x) => x !== 0)) {
      console.log("same sound: " + compared + " samples of marquee wav at 48 kHz");
    } else {
      ++failures;
      console.log("FAIL: the sound differs from marquee wav at sample " + first + " (" + actual.length +
                  " samples, " + expected.length + " in the file)");
    }

    const seek = seekTraces(mq, folder);
    const without = nativeTrace(option("marquee"), folder, {show: "demo.blk", limit: "10"});
    if (seek.pressed.includes('"ev":"key"') && Buffer.compare(seek.pressed, seek.kept) === 0 &&
        Buffer.compare(seek.dropped, without) === 0) {
      console.log("a seek replays the run with the keys pressed before the frame sought, without those after");
    } else {
      ++failures;
      console.log("FAIL: a seek's replay: the key kept gives the same run: " +
                  (Buffer.compare(seek.pressed, seek.kept) === 0) + "; the key dropped gives the run without it: " +
                  (Buffer.compare(seek.dropped, without) === 0));
    }

    const keyProblems = sessionRules(mq);
    if (keyProblems.length === 0) {
      console.log("the page's keys and pacing follow the key rule, the pause rule, the 15-key keyboard buffer and the pacer");
    } else {
      ++failures;
      console.log("FAIL: the page's keys and pacing:\n  " + keyProblems.join("\n  "));
    }
  } finally {
    fs.rmSync(folder, {recursive: true, force: true});
  }
  return failures ? 1 : 0;
}

main().then((code) => process.exit(code), (error) => {
  console.log("FAIL: " + (error && error.stack || error));
  process.exit(1);
});
