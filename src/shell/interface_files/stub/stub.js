// The placeholder page does the least a window's page does, so builds without the
// interface still start up: it sets up the core, hides the main window on Escape and
// writes every event it receives into the core's log.
(() => {
  const bridge = window.__VIMO_BRIDGE__;
  const handler = window.webkit?.messageHandlers?.vimo;
  if (!bridge || !handler) return;
  let next = 0;
  const call = (cmd, args = {}) =>
    handler.postMessage({ token: bridge.token, id: ++next, cmd, args }).catch(() => {});
  window.__vimo_event = (event) => {
    call('shell_log', { level: 'info', message: `the page received the event [${event.event}]` });
  };
  call('backend_setup', { appLang: 'en' });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && location.pathname === '/ui') call('hide_vimo');
  });
})();
