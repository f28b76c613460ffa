function bytes(text) {
  const s = atob(text);
  const a = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) a[i] = s.charCodeAt(i);
  return a;
}
for (const name in SETS) {
  const set = SETS[name];
  set.cellBytes = bytes(set.cells);
  set.paletteBytes = bytes(set.palette);
}
for (const c of CASES) {
  // A case beyond the page's limit has no pixel data: its pictures have it.
  if (c.expected !== undefined) {
    c.expectedBytes = bytes(c.expected);
    c.shotBytes = bytes(c.shot);
  }
}
function hex(r, g, b) {
  return '#' + [r, g, b].map(v => v.toString(16).toUpperCase().padStart(2, '0')).join('');
}
function entry(set, i) {
  const p = set.paletteBytes;
  const s = v => Math.floor((v * 255 + 31) / 63);
  return hex(s(p[3 * i]), s(p[3 * i + 1]), s(p[3 * i + 2]));
}
function describe(c, u, v) {
  const set = SETS[c.set];
  const px = (c.x + u) % (16 * set.xWrap);
  const py = (c.y + v) % (16 * set.yWrap);
  const col = Math.floor(px / 16), row = Math.floor(py / 16);
  const tile = set.cellBytes[row * set.width + col];
  const where = 'view pixel (' + u + ', ' + v + '); map pixel (' + px + ', ' + py + '); cell (' +
    col + ', ' + row + '); tile ' + tile + '; tile pixel (' + (px % 16) + ', ' + (py % 16) + ')';
  if (c.expectedBytes === undefined) {
    return where + '; no pixel data in the page for a view this large (more than 1 MiB a case)';
  }
  const i = v * c.w + u;
  const e = c.expectedBytes[i];
  let shown;
  if (c.channels === 3) {
    const s = c.shotBytes;
    shown = 'shown colour ' + hex(s[3 * i], s[3 * i + 1], s[3 * i + 2]);
  } else {
    shown = 'shown index ' + c.shotBytes[i] + ' (' + entry(set, c.shotBytes[i]) + ')';
  }
  return where + '; expected index ' + e + ' (' + entry(set, e) + '); ' + shown;
}
let zoom = 1;
function setZoom(z) {
  zoom = z;
  for (const img of document.querySelectorAll('img.frame')) {
    img.style.width = (img.dataset.w * z) + 'px';
    img.style.height = (img.dataset.h * z) + 'px';
  }
  document.getElementById('zoom-value').textContent = z + 'x';
}
for (const button of document.querySelectorAll('button[data-zoom]')) {
  button.addEventListener('click', () => setZoom(Number(button.dataset.zoom)));
}
const byNumber = {};
for (const c of CASES) byNumber[c.number] = c;
for (const img of document.querySelectorAll('img[data-case]')) {
  const c = byNumber[img.dataset.case];
  const info = document.getElementById('info-' + img.dataset.case);
  img.addEventListener('mousemove', ev => {
    const r = img.getBoundingClientRect();
    const u = Math.min(c.w - 1, Math.max(0, Math.floor((ev.clientX - r.left) * c.w / r.width)));
    const v = Math.min(c.h - 1, Math.max(0, Math.floor((ev.clientY - r.top) * c.h / r.height)));
    info.textContent = describe(c, u, v);
  });
}
// The toggle and the crop show the same picture, the shot or the expected
// frame, flipped by the case's button.
for (const button of document.querySelectorAll('button.toggle')) {
  const n = button.dataset.case;
  const section = document.getElementById('case-' + n);
  button.addEventListener('click', () => {
    const toggle = section.querySelector('img[alt="toggle"]');
    const shows = toggle.dataset.shows === 'shot' ? 'expected' : 'shot';
    const src = section.querySelector('img[alt="' + shows + '"]').getAttribute('src');
    toggle.dataset.shows = shows;
    toggle.setAttribute('src', src);
    const crop = section.querySelector('img[alt="crop"]');
    if (crop !== null) crop.setAttribute('src', src);
    button.textContent = shows + ': show ' + (shows === 'shot' ? 'expected' : 'shot');
  });
}
setZoom(zoom);
