// The control API as the page uses it: every change carries the header
// X-Dyrex-Request: 1 (which a page of another site cannot send), the token
// travels in the login's cookie, and every refusal becomes an ApiError with
// the server's own message.

export class ApiError extends Error {
  constructor(status, error, message) {
    super(message);
    this.status = status;
    this.error = error;
  }
}

// A path segment: a library or CP/M name, percent-encoded.
export const part = (name) => encodeURIComponent(name);

// Sends a request; json is sent as JSON, bytes (a Blob or ArrayBuffer) as
// they are. The answer's JSON, or the Response itself when raw is set.
export async function api(method, path, { json, bytes, raw = false } = {}) {
  const headers = {};
  let body;
  if (method !== 'GET') headers['X-Dyrex-Request'] = '1';
  if (json !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(json);
  } else if (bytes !== undefined) {
    headers['Content-Type'] = 'application/octet-stream';
    body = bytes;
  }
  let response;
  try {
    response = await fetch(path, { method, headers, body, credentials: 'same-origin', cache: 'no-store' });
  } catch {
    throw new ApiError(0, 'network', 'The drive box did not answer; check that dyrex is running and reachable.');
  }
  if (response.ok && raw) return response;
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = null;
  }
  if (!response.ok) {
    if (response.status === 401 && location.pathname !== '/login') location.assign('/login');
    const message = data && typeof data.message === 'string'
      ? data.message
      : `The drive box answered ${response.status} ${response.statusText}.`;
    throw new ApiError(response.status, data && data.error ? data.error : 'http', message);
  }
  return data;
}
