// What every page of the web view shares: the API calls, the live updates, the header.

// Fetches JSON from the API; a missing or ended session goes to the login page.
export async function api(path, options = {}) {
  const response = await fetch(path, { credentials: 'same-origin', ...options });
  if (response.status === 401 && !path.startsWith('/api/login')) {
    location.replace('/login.html?next=' + encodeURIComponent(location.pathname + location.search));
    throw new Error('not logged in');
  }
  return response;
}

export async function apiJson(path) {
  const response = await api(path);
  if (!response.ok) {
    throw new Error(path + ': ' + response.status);
  }
  return response.json();
}

// An element with attributes and children: el('a', { href: '/' }, 'Cameras').
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null || value === undefined || value === false) {
      continue;
    }
    if (name === 'class') {
      node.className = value;
    } else if (name.startsWith('on')) {
      node.addEventListener(name.slice(2), value);
    } else {
      node.setAttribute(name, value === true ? '' : value);
    }
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false) {
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
  }
  return node;
}

export function cameraUrl(name) {
  return '/api/cameras/' + encodeURIComponent(name);
}

// "2026-05-01T10:00:05" as the browser's locale shows a date and time.
export function timeText(time) {
  if (!time) {
    return 'time unknown';
  }
  const date = new Date(time);
  return isNaN(date) ? time : date.toLocaleString();
}

// A motion period in one line: its start, how long it lasted (or that it goes on), its
// events and what the object check found in it.
export function periodText(period) {
  let text = timeText(period.start);
  if (period.open) {
    text += ' · going on';
  } else {
    const seconds = Math.max(0, Math.round((new Date(period.end) - new Date(period.start)) / 1000));
    text += ' · ' + (seconds >= 60 ? Math.floor(seconds / 60) + ' min ' : '') + (seconds % 60) + ' s';
    text += ' · ' + period.events + (period.events === 1 ? ' event' : ' events');
  }
  if (period.labels.length) {
    text += ' · ' + period.labels.join(', ');
  }
  return text;
}

export function healthText(failure) {
  return failure.what + (failure.object ? ': ' + failure.object : '') +
    (failure.reason ? ' (' + failure.reason + ')' : '');
}

// The live updates: new events, motion, health, readouts. Reconnects after a break, so a
// page left open on a phone picks up again; a closed session leads to the login page.
export function listen(onMessage) {
  let delay = 1000;
  const open = () => {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const socket = new WebSocket(scheme + location.host + '/api/updates');
    socket.addEventListener('open', () => { delay = 1000; });
    socket.addEventListener('message', (message) => {
      try {
        onMessage(JSON.parse(message.data));
      } catch (error) {
        console.error(error);
      }
    });
    socket.addEventListener('close', async () => {
      // A session that ended (logout elsewhere, expiry) shows as a 401 of the API.
      const me = await fetch('/api/me', { credentials: 'same-origin' }).catch(() => null);
      if (me && me.status === 401) {
        location.replace('/login.html');
        return;
      }
      setTimeout(open, delay);
      delay = Math.min(delay * 2, 30000);
    });
  };
  open();
}

let account = null;

// Whether the one logged in is an admin (who may keep events), once the header is made.
export function isAdmin() {
  return account !== null && account.role === 'admin';
}

// The header of every page: where to go, who is logged in, and logout.
export async function header(active) {
  const me = await apiJson('/api/me');
  account = me;
  const logout = el('button', {
    type: 'button', id: 'logout', class: 'link',
    onclick: async () => {
      await api('/api/logout', { method: 'POST' });
      location.replace('/login.html');
    },
  }, 'Log out');
  const link = (href, text, name) =>
    el('a', { href, class: active === name ? 'active' : null }, text);
  document.querySelector('header').replaceChildren(
    el('a', { href: '/', class: 'brand' }, el('img', { src: '/icon.svg', alt: '' }), 'Ombrelix'),
    el('nav', {}, link('/', 'Cameras', 'cameras'), link('/events.html', 'Events', 'events')),
    el('span', { class: 'user' }, me.user + (me.role === 'admin' ? ' (admin)' : '')),
    logout);
  return me;
}

// An event's thumbnail, loaded as it scrolls into view and tried again a few times: a
// picture stored a moment ago may not be there yet.
export function eventPicture(event, attributes = {}) {
  if (!event.thumbnail) {
    return el('div', { class: 'no-picture' }, event.clip ? 'clip' : 'no picture');
  }
  let tries = 0;
  const image = el('img', { src: event.thumbnail, alt: 'event ' + event.sequence, loading: 'lazy', ...attributes });
  image.addEventListener('error', () => {
    if (++tries <= 5) {
      setTimeout(() => { image.src = event.thumbnail + '?try=' + tries; }, 1500);
    }
  });
  return image;
}
