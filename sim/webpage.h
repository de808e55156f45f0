// The page of hfamp-sim web: the display, the front panel under it and the simulators'
// side panel. Plain HTML, CSS and JavaScript, no outside files.
#pragma once

// Shows the stream as an ordinary image and turns clicks into one-line POST bodies, which must fit
// the server's patterns; a refusal is not shown. Panel orders chain on panelQueue, where a failed
// one is swallowed so that later ones still run. A release waits for its own press: if that
// arrived at 1000 ms and the release's turn comes at 1030, it sleeps 70 ms; at 1500 the delay is
// negative and it goes at once. refresh re-arms its timer only after an answer or failure, so slow
// state requests never pile up.
inline constexpr const char* kWebPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>hfamp: simulated station</title>
<style>
  body { margin: 0; background: #202228; color: #ddd; font: 14px sans-serif; display: flex; gap: 16px; padding: 16px; }
  #front { background: #111; padding: 14px; border-radius: 10px; width: 800px; }
  #screen { display: block; width: 800px; height: 480px; background: #000; image-rendering: pixelated; }
  #buttons { display: flex; justify-content: space-between; margin-top: 10px; }
  #buttons button { width: 126px; height: 34px; border-radius: 6px; border: 1px solid #555;
                    background: linear-gradient(#4a4d55, #2c2e33); color: #eee; cursor: pointer; }
  #buttons button.down { background: #1b1c20; border-color: #c80; }
  #keys { margin-top: 10px; display: flex; gap: 8px; }
  #keys button { padding: 4px 10px; }
  #side { flex: 1; min-width: 320px; }
  #side section { background: #2b2d34; border-radius: 8px; padding: 10px; margin-bottom: 12px; }
  #side h2 { font-size: 15px; margin: 0 0 6px; }
  pre { white-space: pre-wrap; font-size: 12px; margin: 4px 0; color: #bfc; }
  input { width: 110px; }
  .row { margin: 4px 0; }
</style>
</head>
<body>
<div id="front">
  <img id="screen" src="/stream" width="800" height="480" alt="station display">
  <div id="buttons">
    <button data-b="1">1</button><button data-b="2">2</button><button data-b="3">3</button>
    <button data-b="4">4</button><button data-b="5">5</button><button data-b="6">6</button>
  </div>
  <div id="keys">Keyboard:
    <button data-k="F10">F10</button><button data-k="F11">F11</button>
    <button data-k="F12">F12</button><button data-k="PRINT">Print Screen</button>
  </div>
</div>
<div id="side">
  <section><h2>Amplifier</h2>
    <div class="row">Frequency <input id="ampFreq" value="14200000"> Hz <button id="ampFreqSet">set</button></div>
    <div class="row">Drive <input id="ampDrive" value="0.5"> W <button id="ampDriveSet">set</button></div>
    <div class="row">Fault bits <input id="ampFault" value="0"> hex <button id="ampFaultSet">inject</button></div>
    <div class="row">Temperature <input id="ampTemp" value="70"> &deg;C <button id="ampTempSet">heat</button></div>
    <div class="row">Antenna load <input id="ampR" value="100"> + j<input id="ampX" value="0"> &Omega;
      <button id="ampLoadSet">load</button> <button id="ampLoadAuto">model</button></div>
    <pre id="amp">-</pre></section>
  <section><h2>Transceiver (data link)</h2>
    <div class="row">Frequency <input id="trxFreq" value="7100000"> Hz <button id="trxFreqSet">set</button>
      <button id="trxTxOn">tx on</button> <button id="trxTxOff">tx off</button></div>
    <pre id="trx">-</pre></section>
  <section><h2>FT-817</h2>
    <div class="row">Frequency <input id="ftFreq" value="14200000"> Hz <button id="ftFreqSet">set</button></div>
    <pre id="ft817">-</pre></section>
  <section><h2>Front panel</h2><pre id="panel">-</pre></section>
</div>
<script>
"use strict";
function post(path, body) {
  return fetch(path, { method: "POST", body: body }).then(r => r.text());
}
// A button stays down for as long as the mouse holds it: the station's own timing makes
// a short press, a long press or its repeat out of it. The panel's orders go out one after
// the other: the server answers each request on its own connection, so a release sent while
// its press is still under way could overtake it and leave the button down. A click is held
// on the panel for at least kMinHoldMs after the press arrived, as a finger would: a release
// that closely follows a press delayed on the way would otherwise be shorter than the
// station's debounce, and the click would be lost.
const kMinHoldMs = 100;
let panelQueue = Promise.resolve();
function panelPost(body) {
  panelQueue = panelQueue.then(() => post("/panel", body)).catch(() => {});
  return panelQueue;
}
const sleep = ms => new Promise(r => setTimeout(r, ms));
document.querySelectorAll("#buttons button").forEach(b => {
  let down = false, pressed = null;
  const release = () => {
    if (!down) return;
    down = false;
    b.classList.remove("down");
    const held = pressed;
    panelQueue = panelQueue.then(() => held).then(at => sleep(at + kMinHoldMs - performance.now()))
                            .then(() => post("/panel", "up " + b.dataset.b)).catch(() => {});
  };
  b.addEventListener("mousedown", e => {
    e.preventDefault();
    down = true;
    b.classList.add("down");
    pressed = panelPost("down " + b.dataset.b).then(() => performance.now());
  });
  b.addEventListener("mouseup", release);
  b.addEventListener("mouseleave", release);
});
// A page closed while a button is held must not leave it down on the panel.
window.addEventListener("pagehide", () => navigator.sendBeacon("/panel", "up all"));
document.querySelectorAll("#keys button").forEach(b =>
  b.addEventListener("click", () => panelPost("key " + b.dataset.k)));
const v = id => document.getElementById(id).value.trim();
const on = (id, f) => document.getElementById(id).addEventListener("click", f);
on("ampFreqSet", () => post("/control", "amp freq " + v("ampFreq")));
on("ampDriveSet", () => post("/control", "amp drive " + v("ampDrive")));
on("ampFaultSet", () => post("/control", "amp fault " + v("ampFault")));
on("ampTempSet", () => post("/control", "amp temp " + v("ampTemp")));
on("ampLoadSet", () => post("/control", "amp load " + v("ampR") + " " + v("ampX")));
on("ampLoadAuto", () => post("/control", "amp load auto"));
on("trxFreqSet", () => post("/control", "trx freq " + v("trxFreq")));
on("trxTxOn", () => post("/control", "trx tx on"));
on("trxTxOff", () => post("/control", "trx tx off"));
on("ftFreqSet", () => post("/control", "ft817 freq " + v("ftFreq")));
function refresh() {
  fetch("/state").then(r => r.json()).then(s => {
    for (const k of ["amp", "trx", "ft817", "panel"])
      document.getElementById(k).textContent = s[k] || "(not running)";
  }).catch(() => {}).finally(() => setTimeout(refresh, 500));
}
refresh();
</script>
</body>
</html>
)HTML";
