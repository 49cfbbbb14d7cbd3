// The login page: user and password to /api/login, then the page the user wanted.
const form = document.getElementById('login');
const message = document.getElementById('message');

function nextPage() {
  const next = new URLSearchParams(location.search).get('next') || '/';
  // Only a page of this server.
  return next.startsWith('/') && !next.startsWith('//') ? next : '/';
}

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  message.textContent = '';
  const button = document.getElementById('submit');
  button.disabled = true;
  try {
    const response = await fetch('/api/login', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: form.user.value, password: form.password.value }),
    });
    if (response.ok) {
      location.replace(nextPage());
      return;
    }
    if (response.status === 429) {
      const wait = response.headers.get('Retry-After') || 'a few';
      message.textContent = 'Too many failed logins: try again in ' + wait + ' s.';
    } else if (response.status === 401) {
      message.textContent = 'Wrong user or password.';
    } else {
      message.textContent = 'The login failed (' + response.status + ').';
    }
    form.password.value = '';
    form.password.focus();
  } catch (error) {
    message.textContent = 'Ombrelix cannot be reached.';
  } finally {
    button.disabled = false;
  }
});
