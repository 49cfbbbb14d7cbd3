// One event shown full size: its clip played in the page (it seeks: the server answers
// byte ranges), else its picture, with download links; an admin keeps it from the storage
// limits or releases it.
import { api, el, isAdmin, timeText } from '/common.js';

// Marks the event kept (or releases it); the event object takes the server's answer, so
// its tile and a second look show the mark.
async function setKept(viewer, camera, event, keep, onChange) {
  const response = await api(event.url + '/keep', {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'keep=' + (keep ? '1' : '0'),
  });
  if (!response.ok) {
    const answer = await response.json().catch(() => ({}));
    viewer.querySelector('.error').textContent = answer.error || ('not saved: ' + response.status);
    return;
  }
  Object.assign(event, await response.json());
  if (onChange) {
    onChange(event);
  }
  showEvent(viewer, camera, event, onChange, false);
}

export function showEvent(viewer, camera, event, onChange = null, play = true) {
  const media = event.clip
    ? el('video', { id: 'clip', src: event.clip, controls: true, preload: 'metadata', playsinline: true })
    : event.picture
      ? el('img', { id: 'picture', src: event.picture, alt: 'event ' + event.sequence })
      : el('p', { class: 'muted' }, 'This event kept no file.');
  const links = [];
  if (event.picture) {
    links.push(el('a', { href: event.picture + '?download=1', download: '' }, 'Download picture'));
  }
  if (event.clip) {
    links.push(el('a', { href: event.clip + '?download=1', download: '' }, 'Download clip'));
  }
  if (isAdmin()) {
    links.push(el('button', {
      type: 'button', id: 'keep',
      title: event.kept ? 'The storage limits apply to it again' : 'No storage limit deletes its files',
      onclick: () => setKept(viewer, camera, event, !event.kept, onChange),
    }, event.kept ? 'Release' : 'Keep'));
  }
  viewer.replaceChildren(
    el('div', { class: 'title' }, camera + ' · event ' + event.sequence + ' · ' + timeText(event.time) +
      (event.cause !== 'unknown' ? ' · ' + event.cause : ''),
      event.kept ? el('span', { class: 'badge kept', id: 'kept' }, 'kept') : null),
    media,
    el('div', { class: 'actions' }, ...links,
      el('button', { type: 'button', class: 'link', onclick: () => viewer.classList.add('hidden') }, 'Close')),
    el('p', { class: 'error' }));
  viewer.classList.remove('hidden');
  viewer.scrollIntoView({ block: 'nearest' });
  if (event.clip && play) {
    media.play().catch(() => {});
  }
}
