// The camera page: the live picture large, the live readout, its motion periods and
// recent events.
import { apiJson, cameraUrl, el, eventPicture, header, healthText, listen, periodText, timeText } from '/common.js';
import { showEvent } from '/events.js';

const Recent = 12;
const name = new URLSearchParams(location.search).get('name') || '';
const base = cameraUrl(name);

function readoutText(readout) {
  if (!readout) {
    return 'changed – / level –';
  }
  let text = 'changed ' + readout.changed_percent.toFixed(1) + ' % / level ' + readout.level + ' %';
  if (readout.lighting_change) {
    text += ' / lighting change';
  }
  if (readout.lighting_ticks > 0) {
    text += ' (lighting changes so far: ' + readout.lighting_ticks + ')';
  }
  return text;
}

function eventTile(event, isNew) {
  return el('button', {
    type: 'button', class: 'event' + (isNew ? ' new' : ''), 'data-sequence': event.sequence,
    onclick: () => showEvent(document.getElementById('viewer'), name, event),
  }, eventPicture(event), el('span', { class: 'caption' }, event.sequence + ' · ' + timeText(event.time)));
}

async function loadCamera() {
  const camera = await apiJson(base);
  document.getElementById('name').textContent = camera.name;
  document.title = 'Ombrelix: ' + camera.name;
  document.getElementById('live').src = camera.live;
  document.getElementById('readout').textContent = readoutText(camera.readout);
  document.getElementById('state').textContent = camera.motion ? 'Motion now' : 'Quiet';
  document.getElementById('health').replaceChildren(
    ...camera.health.map((failure) => el('li', {}, healthText(failure))));
  document.getElementById('all-events').href = '/events.html?camera=' + encodeURIComponent(name);
}

const RecentPeriods = 8;

// The camera's latest motion periods, each leading to its events; hidden for a camera
// that does not group them.
async function loadPeriods() {
  const list = await apiJson(base + '/periods?limit=' + RecentPeriods);
  document.getElementById('periods-part').classList.toggle('hidden', list.periods.length === 0);
  document.getElementById('periods').replaceChildren(...list.periods.map((period) =>
    el('li', { 'data-period': period.number },
      el('a', { href: '/events.html?camera=' + encodeURIComponent(name) + '&period=' + period.number },
        periodText(period)))));
}

async function loadEvents() {
  const list = await apiJson(base + '/events?limit=' + Recent);
  document.getElementById('events').replaceChildren(...list.events.map((e) => eventTile(e, false)));
}

await header('cameras');
await loadCamera();
await loadEvents();
await loadPeriods();
listen((message) => {
  if (message.camera !== name) {
    return;
  }
  if (message.type === 'readout') {
    document.getElementById('readout').textContent = readoutText(message);
  } else if (message.type === 'motion') {
    document.getElementById('state').textContent = message.motion ? 'Motion now' : 'Quiet';
  } else if (message.type === 'event') {
    const events = document.getElementById('events');
    events.prepend(eventTile(message.event, true));
    while (events.children.length > Recent) {
      events.lastElementChild.remove();
    }
    // A period that began with this event joins the list.
    if (message.event.period && !document.querySelector('[data-period="' + message.event.period + '"]')) {
      loadPeriods();
    }
  } else if (message.type === 'health') {
    loadCamera();
  }
});
