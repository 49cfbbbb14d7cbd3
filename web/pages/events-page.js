// The events page: a camera's events by day, newest first, thumbnails loaded as they
// scroll into view, new events added as they are stored.
import { apiJson, cameraUrl, el, eventPicture, header, listen, timeText } from '/common.js';
import { showEvent } from '/events.js';

const PageSize = 60;
const params = new URLSearchParams(location.search);
const cameraSelect = document.getElementById('camera');
const daySelect = document.getElementById('day');
const list = document.getElementById('events');
const more = document.getElementById('more');
const viewer = document.getElementById('viewer');
let oldest = 0;
// The events of one motion period only (events.html?camera=NAME&period=N), until the
// camera or the day is changed.
let period = Number(params.get('period')) || 0;
const periodNote = document.getElementById('period');

function caption(event) {
  return event.sequence + ' · ' + timeText(event.time) + (event.clip ? ' · clip' : '') +
    (event.kept ? ' · kept' : '');
}

function tile(camera, event, isNew) {
  const text = el('span', { class: 'caption' }, caption(event));
  return el('button', {
    type: 'button', class: 'event' + (isNew ? ' new' : ''), 'data-sequence': event.sequence,
    onclick: () => showEvent(viewer, camera, event, (changed) => { text.textContent = caption(changed); }),
  }, eventPicture(event), text);
}

async function load(append) {
  const camera = cameraSelect.value;
  if (!camera) {
    return;
  }
  let query = '?limit=' + PageSize;
  if (daySelect.value) {
    query += '&day=' + daySelect.value;
  }
  if (append && oldest) {
    query += '&before=' + oldest;
  }
  if (period) {
    query += '&period=' + period;
  }
  const page = await apiJson(cameraUrl(camera) + '/events' + query);
  if (!append) {
    const chosen = daySelect.value;
    daySelect.replaceChildren(el('option', { value: '' }, 'every day'),
      ...page.days.map((day) => el('option', { value: day, selected: day === chosen }, day)));
    list.replaceChildren();
  }
  showPeriod();
  list.append(...page.events.map((event) => tile(camera, event, false)));
  if (page.events.length) {
    oldest = page.events[page.events.length - 1].sequence;
  }
  more.classList.toggle('hidden', !page.more);
}

function showPeriod() {
  periodNote.classList.toggle('hidden', !period);
  periodNote.replaceChildren(period ? 'Motion period ' + period + ' · ' : '',
    period ? el('button', { type: 'button', class: 'link', id: 'all-periods',
      onclick: () => { period = 0; oldest = 0; remember(); load(false); } }, 'all events') : '');
}

function remember() {
  const query = new URLSearchParams();
  query.set('camera', cameraSelect.value);
  if (daySelect.value) {
    query.set('day', daySelect.value);
  }
  if (period) {
    query.set('period', period);
  }
  history.replaceState(null, '', '?' + query.toString());
}

const me = await header('events');
cameraSelect.replaceChildren(...me.cameras.map((name) => el('option', { value: name }, name)));
if (params.get('camera') && me.cameras.includes(params.get('camera'))) {
  cameraSelect.value = params.get('camera');
}
if (params.get('day')) {
  daySelect.append(el('option', { value: params.get('day'), selected: true }, params.get('day')));
}
cameraSelect.addEventListener('change', () => { daySelect.value = ''; oldest = 0; period = 0; remember(); load(false); });
daySelect.addEventListener('change', () => { oldest = 0; period = 0; remember(); load(false); });
more.addEventListener('click', () => load(true));
await load(false);
listen((message) => {
  if (message.type !== 'event' || message.camera !== cameraSelect.value) {
    return;
  }
  if (daySelect.value && daySelect.value !== message.event.day) {
    return;
  }
  if (period && message.event.period !== period) {
    return;
  }
  list.prepend(tile(message.camera, message.event, true));
});
