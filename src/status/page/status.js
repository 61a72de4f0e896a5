"use strict";
// Refreshes the page from /status.json once a second; the weight trend comes from /history,
// asked only for what the page does not have. Every text goes in as text, never as markup:
// descriptions and data strings are operator and terminal text.
(function () {
  const kTrendMs = 5 * 60 * 1000;
  const tiles = new Map(); // connection number -> elements
  const trend = new Map(); // connection number -> [[ms, weight], ...]
  let lastHistory = 0;
  let lastHistoryAsk = 0;

  const $ = (id) => document.getElementById(id);
  const el = (tag, cls, parent) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.appendChild(e);
    return e;
  };
  const seconds = (s) => {
    if (s === null || s === undefined) return "–";
    if (s < 60) return s.toFixed(s < 10 ? 1 : 0) + " s";
    if (s < 3600) return Math.floor(s / 60) + " min " + Math.floor(s % 60) + " s";
    return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
  };
  const bytes = (n) => {
    if (n === null || n === undefined) return "–";
    const units = ["B", "KB", "MB", "GB", "TB"];
    let k = 0;
    while (n >= 1024 && k < units.length - 1) { n /= 1024; ++k; }
    return n.toFixed(k ? 1 : 0) + " " + units[k];
  };
  const when = (iso) => (iso ? new Date(iso).toLocaleString() : "never");

  function makeTile(c) {
    const t = { root: el("div", "tile") };
    t.name = el("div", "name", t.root);
    t.link = el("div", "link", t.root);
    t.state = el("div", "state", t.root);
    t.weight = el("div", "weight", t.root);
    t.svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    t.svg.setAttribute("viewBox", "0 0 300 28");
    t.svg.setAttribute("preserveAspectRatio", "none");
    t.line = document.createElementNS("http://www.w3.org/2000/svg", "polyline");
    t.svg.appendChild(t.line);
    t.root.appendChild(t.svg);
    t.age = el("div", "counts", t.root);
    t.counts = el("div", "counts", t.root);
    t.error = el("div", "error", t.root);
    t.root.dataset.connection = String(c.connection);
    $("tiles").appendChild(t.root);
    return t;
  }

  function showTile(c) {
    let t = tiles.get(c.connection);
    if (!t) { t = makeTile(c); tiles.set(c.connection, t); }
    t.description = c.description;
    t.root.className = "tile " + c.state;
    t.name.textContent = (c.slot ? c.slot + ". " : "") + c.description;
    t.link.textContent = (c.link === "tcp" ? "TCP/IP " : "Serial ") + c.address +
      " · connection " + c.connection;
    t.state.textContent = c.state;
    if (c.advancedMode) {
      t.weight.textContent = (c.fields || []).map((f) => f.trim()).filter((f) => f).join(" | ") || "–";
    } else {
      t.weight.textContent = c.weight === null ? "–"
        : [c.weight, c.units, c.motion].filter((f) => f).join(" ");
    }
    t.age.textContent = "last data " + (c.lastDataAgeSeconds === null ? "never"
      : seconds(c.lastDataAgeSeconds) + " ago");
    t.counts.textContent = "written " + c.rowsWritten + " · kept " + c.rowsKept +
      " · not recorded " + c.notRecorded + " · reconnects " + c.reconnects;
    t.error.textContent = c.lastError ? "last error: " + c.lastError : "";
  }

  function applyFilter() {
    const words = $("filter").value.trim().toLowerCase();
    let shown = 0;
    for (const t of tiles.values()) {
      const visible = !words || (t.description || "").toLowerCase().includes(words);
      t.root.hidden = !visible;
      if (visible) ++shown;
    }
    return shown;
  }

  function drawTrend(now) {
    for (const [n, points] of trend) {
      const t = tiles.get(n);
      if (!t) continue;
      while (points.length && points[0][0] < now - kTrendMs) points.shift();
      if (points.length < 2) { t.line.setAttribute("points", ""); continue; }
      let lo = Infinity, hi = -Infinity;
      for (const p of points) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); }
      const span = hi - lo || 1;
      t.line.setAttribute("points", points.map((p) =>
        (((p[0] - (now - kTrendMs)) / kTrendMs) * 300).toFixed(1) + "," +
        (26 - ((p[1] - lo) / span) * 24).toFixed(1)).join(" "));
    }
  }

  function show(s) {
    $("stale").hidden = true;
    $("collector").textContent = s.collector.id || "";
    $("run-id").textContent = s.run.id || "not collecting";
    $("configuration").textContent = s.collector.configuration || "–";
    $("uptime").textContent = seconds(s.run.uptimeSeconds);
    $("version").textContent = s.collector.version || "–";
    const sheet = s.spreadsheet;
    $("sheet-state").textContent = sheet.up ? "up" : sheet.bringingBack ? "being brought back"
      : sheet.lost ? "lost" : "not answering";
    $("sheet-state").className = "value " + (sheet.up ? "good" : "bad");
    $("sheet-detail").textContent = (sheet.workbook || "no workbook") + " · last save " +
      when(sheet.lastSave) + " · recoveries " + sheet.recoveries;
    const j = s.journal;
    $("journal-state").textContent = !j.enabled ? "off" : j.writable ? "writable" : "cannot be written";
    $("journal-state").className = "value " + (!j.enabled || j.writable ? "good" : "bad");
    $("journal-detail").textContent = j.enabled ? bytes(j.bytes) + " · " + bytes(j.freeBytes) +
      " free · " + j.waitingRows + " waiting" : "";
    const list = $("output-list");
    list.replaceChildren();
    if (!s.outputs.length) el("li", null, list).textContent = "none";
    for (const o of s.outputs) {
      const li = el("li", o.up ? "good" : "bad", list);
      li.textContent = o.name + ": " + (o.up ? "up" : "down") + " since " + when(o.since) +
        (o.rowsBehind === null ? "" : " · " + o.rowsBehind + " rows behind");
    }
    const seen = new Set();
    for (const c of s.connections) { showTile(c); seen.add(c.connection); }
    for (const [n, t] of tiles) if (!seen.has(n)) { t.root.remove(); tiles.delete(n); trend.delete(n); }
    const shown = applyFilter();
    $("counts").textContent = "(" + (shown === tiles.size ? tiles.size : shown + " of " + tiles.size) + ")";
  }

  async function refresh() {
    try {
      const r = await fetch("/status.json", { cache: "no-store" });
      if (!r.ok) throw new Error(r.status);
      const s = await r.json();
      if (s.run.id !== refresh.run) { trend.clear(); lastHistory = 0; refresh.run = s.run.id; }
      show(s);
      const now = Date.now();
      if (now - lastHistoryAsk >= 1000) {
        lastHistoryAsk = now;
        const h = await (await fetch("/history?since=" + lastHistory, { cache: "no-store" })).json();
        for (const [n, points] of Object.entries(h.connections)) {
          if (!trend.has(Number(n))) trend.set(Number(n), []);
          const mine = trend.get(Number(n));
          for (const p of points) { mine.push(p); lastHistory = Math.max(lastHistory, p[0]); }
        }
        drawTrend(h.now);
      }
    } catch (e) {
      $("stale").hidden = false;
    }
  }

  $("filter").addEventListener("input", () => {
    const shown = applyFilter();
    $("counts").textContent = "(" + (shown === tiles.size ? tiles.size : shown + " of " + tiles.size) + ")";
  });
  refresh();
  setInterval(refresh, 1000);
})();
