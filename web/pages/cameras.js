// The cameras page: every camera the account may see, live, with its motion, last event
// and the health of its source and actions.
import { apiJson, cameraUrl, el, header, healthText, listen, timeText } from '/common.js';

// A browser keeps at most six connections to a server; beyond this many cameras the grid
// shows snapshots, refreshed, instead of one stream each.
const MaxStreams = 4;
const SnapshotMs = 1000;
const cards = new Map();

function healthList(health) {
  return el('ul', { class: 'health' },
    health.map((failure) => el('li', {}, healthText(failure))));
}

function lastEventText(event) {
  return event ? 'Last event ' + event.sequence + ', ' + timeText(event.time) : 'No event yet';
}

function card(camera, streaming) {
  const picture = el('img', {
    class: 'picture', alt: 'live picture of ' + camera.name,
    src: streaming ? camera.live : camera.snapshot + '?t=' + Date.now(),
  });
  if (!streaming) {
    // The next snapshot once this one is shown, so a slow phone asks for no backlog.
    picture.addEventListener('load', () => {
      setTimeout(() => { picture.src = camera.snapshot + '?t=' + Date.now(); }, SnapshotMs);
    });
    picture.addEventListener('error', () => {
      setTimeout(() => { picture.src = camera.snapshot + '?t=' + Date.now(); }, SnapshotMs * 3);
    });
  }
  const motion = el('span', { class: 'badge' + (camera.motion ? ' motion' : '') },
    camera.motion ? 'motion' : 'quiet');
  const last = el('div', { class: 'muted last-event' }, lastEventText(camera.last_event));
  const health = healthList(camera.health);
  const page = '/camera.html?name=' + encodeURIComponent(camera.name);
  const node = el('article', { class: 'card', 'data-camera': camera.name },
    el('a', { href: page }, picture),
    el('div', { class: 'body' },
      el('div', { class: 'title' }, el('a', { href: page }, camera.name), motion),
      last, health));
  cards.set(camera.name, { node, motion, last, health });
  return node;
}

async function load() {
  const list = await apiJson('/api/cameras');
  const streaming = list.cameras.length <= MaxStreams;
  cards.clear();
  document.getElementById('cameras').replaceChildren(
    ...list.cameras.map((camera) => card(camera, streaming)));
  document.getElementById('empty').classList.toggle('hidden', list.cameras.length > 0);
}

async function refreshHealth(name) {
  const camera = await apiJson(cameraUrl(name));
  const entry = cards.get(name);
  if (entry) {
    const health = healthList(camera.health);
    entry.health.replaceWith(health);
    entry.health = health;
  }
}

await header('cameras');
await load();
listen((message) => {
  const entry = cards.get(message.camera);
  if (!entry) {
    return;
  }
  if (message.type === 'event') {
    entry.last.textContent = lastEventText(message.event);
  } else if (message.type === 'motion') {
    entry.motion.textContent = message.motion ? 'motion' : 'quiet';
    entry.motion.classList.toggle('motion', message.motion);
  } else if (message.type === 'health') {
    refreshHealth(message.camera);
  }
});
// Cameras that started or stopped, now and then; it also keeps the session in use while
// the page is open.
setInterval(() => { if (!document.hidden) load(); }, 60000);
