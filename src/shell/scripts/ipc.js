// The shell's internals in the page: calls go to the native side through the "ipc" message
// handler and are answered with the JSON text of an envelope {ok} or {err}, parsed here so the
// members keep the order the native side wrote; events come back as callbacks.
(() => {
  if (window.__BRINDLE_IPC__) return;
  const callbacks = new Map();
  let nextId = 1;

  function invoke(cmd, args = {}) {
    return window.webkit.messageHandlers.ipc
      .postMessage({ cmd, args })
      .then((text) => {
        const envelope = JSON.parse(text);
        return 'ok' in envelope ? envelope.ok : Promise.reject(envelope.err);
      });
  }

  function transformCallback(callback, once = false) {
    const id = nextId++;
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      callback(data);
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) callback(data);
  }

  Object.defineProperty(window, '__BRINDLE_IPC__', {
    value: Object.freeze({
      metadata: Object.freeze({ currentWindow: Object.freeze({ label: 'main' }) }),
      invoke,
      transformCallback,
      unregisterCallback: (id) => callbacks.delete(id),
      runCallback,
    }),
  });
})();
