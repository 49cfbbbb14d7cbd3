// One event shown full size: its clip played in the page (it seeks: the server answers
// byte ranges), else its picture, with download links.
import { el, timeText } from '/common.js';

export function showEvent(viewer, camera, event) {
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
  viewer.replaceChildren(
    el('div', { class: 'title' }, camera + ' · event ' + event.sequence + ' · ' + timeText(event.time) +
      (event.cause !== 'unknown' ? ' · ' + event.cause : '')),
    media,
    el('div', { class: 'actions' }, ...links,
      el('button', { type: 'button', class: 'link', onclick: () => viewer.classList.add('hidden') }, 'Close')));
  viewer.classList.remove('hidden');
  viewer.scrollIntoView({ block: 'nearest' });
  if (event.clip) {
    media.play().catch(() => {});
  }
}
