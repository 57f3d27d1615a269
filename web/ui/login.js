// The login form: sends the token once; the server answers with a cookie
// (HttpOnly, so no script of the page can read it) that every later request
// carries.
import { api } from './api.js';
import { clearError, showError } from './dom.js';

const form = document.getElementById('login-form');
const slot = document.getElementById('login-error');

form.addEventListener('submit', async (event) => {
  event.preventDefault();
  clearError(slot);
  const button = form.querySelector('button');
  button.disabled = true;
  try {
    await api('POST', '/api/login', { json: { token: document.getElementById('token').value.trim() } });
    location.assign('/');
  } catch (error) {
    showError(slot, error);
    document.getElementById('token').focus();
  } finally {
    button.disabled = false;
  }
});
