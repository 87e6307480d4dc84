/*
 * Supplies the JavaScript for both sides of the page's link to native code. A call gets an id in
 * the page world, waits in `pending` and leaves as a DOM event; the bridge world posts it to the
 * native handler and sends the answer back under the same id. An answer that must keep its place
 * among events comes inside a delivered batch instead, and both routes end in `settle`, which
 * removes the entry first, so a second answer to the same id is ignored. The bridge must be
 * listening before the page's first call, because DOM events are not kept for late listeners.
 */
#include "shell/page_client.hpp"

namespace cv::shell {

// The two worlds share only the DOM: the page world dispatches "cv-bridge-call" events on the
// document with JSON text; the bridge world posts them to the native handler and answers with
// "cv-bridge-reply" events. Native events arrive in batches through __cvDeliver in the bridge
// world, as JSON text: one DOM event and one JSON parse per batch, not per event. A batch holds
// ["e", event, payload] items and, for answers that must follow events queued before them,
// ["r", call, ok, text] items; the message reply to such a call is "2" and carries nothing.
std::string page_client_script(const std::string& app_json) {
  return R"JS((() => {
  if (window.__CV__) return;
  const app = Object.freeze()JS" +
         app_json + R"JS();
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const settle = (id, ok, text) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) {
      let value = null;
      try { value = JSON.parse(text); } catch (err) { p.reject(String(err)); return; }
      p.resolve(value);
    } else {
      p.reject(text);
    }
  };

  document.addEventListener('cv-bridge-reply', (e) => {
    if (typeof e.detail !== 'string') return;
    const r = JSON.parse(e.detail);
    settle(r.id, r.ok, r.text);
  });

  document.addEventListener('cv-bridge-event', (e) => {
    if (typeof e.detail !== 'string') return;
    const batch = JSON.parse(e.detail);
    if (!Array.isArray(batch)) return;
    for (const item of batch) {
      if (!Array.isArray(item)) continue;
      if (item[0] === 'r') { settle(item[1], item[2], item[3]); continue; }
      const event = item[1], payload = item[2];
      const set = listeners.get(event);
      if (!set) continue;
      for (const [id, handler] of [...set]) {
        try { handler({ event, id, payload }); } catch (err) { setTimeout(() => { throw err; }); }
      }
    }
  });

  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextCall++;
    const msg = { id, name: String(name) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) msg.raw = true;
    else msg.args = args === undefined ? {} : args;
    let text;
    try { text = JSON.stringify(msg); } catch (err) { reject(String(err)); return; }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('cv-bridge-call', { detail: text }));
  });

  const listen = (event, handler) => {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    });
  };

  const plugin = (ext, op, args) => invoke('plugin:' + ext + '|' + op, args || {});

  const convertFileSrc = (path) =>
    'cv-file://localhost' + String(path).split('/').map(encodeURIComponent).join('/');

  const api = {
    app,
    invoke,
    listen,
    once: (event, handler) => {
      let stop = null;
      const p = listen(event, (e) => { if (stop) stop(); handler(e); });
      p.then((f) => { stop = f; });
      return p;
    },
    convertFileSrc,
    window: {
      minimize: () => plugin('window', 'minimize'),
      toggleMaximize: () => plugin('window', 'toggle_maximize'),
      isMaximized: () => plugin('window', 'is_maximized'),
      isVisible: () => plugin('window', 'is_visible'),
      close: () => plugin('window', 'close'),
      startDragging: () => plugin('window', 'start_dragging'),
      show: () => plugin('window', 'show'),
      hide: () => plugin('window', 'hide'),
      setFocus: () => plugin('window', 'set_focus'),
      // Files dragged from the desktop: handler({type: enter|over|drop|leave, paths, position}).
      onDragDropEvent: (handler) => listen('drag-drop', (e) => handler(e.payload)),
    },
    event: {
      emit: (event, payload) => plugin('event', 'emit', { event, payload: payload === undefined ? null : payload }),
      emitTo: (target, event, payload) =>
        plugin('event', 'emit_to', { target, event, payload: payload === undefined ? null : payload }),
    },
    dialog: {
      message: (message, options) => plugin('dialog', 'message', Object.assign({ message: String(message) }, options || {})),
      confirm: (message, options) =>
        plugin('dialog', 'message', Object.assign({ message: String(message), buttons: 'OkCancel' }, options || {})),
      open: (options) => plugin('dialog', 'open', options || {}),
      save: (options) => plugin('dialog', 'save', options || {}),
    },
    opener: {
      openUrl: (url) => plugin('opener', 'open_url', { url: String(url) }),
      openPath: (path) => plugin('opener', 'open_path', { path: String(path) }),
      revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path: String(path) }),
    },
    process: {
      exit: (code) => plugin('process', 'exit', { code: code | 0 }),
      relaunch: () => plugin('process', 'restart'),
    },
    updater: {
      check: () => plugin('updater', 'check'),
    },
  };
  Object.defineProperty(window, '__CV__', { value: Object.freeze(api), writable: false, configurable: false });

  // Files dragged in from the desktop reach the page as the "drag-drop" event with their paths;
  // the web view must not open a dropped file in place of the page.
  const carriesFiles = (e) => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
  document.addEventListener('dragover', (e) => { if (carriesFiles(e)) e.preventDefault(); });
  document.addEventListener('drop', (e) => { if (carriesFiles(e)) e.preventDefault(); });

  // Links that would open a new window go to the desktop's handler instead.
  const external = /^(https?:|mailto:|tel:)/i;
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    const newWindow = a.target === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow || !external.test(a.href)) return;
    e.preventDefault();
    api.opener.openUrl(a.href).catch(() => {});
  }, true);
})();
)JS";
}

// The first character of a native answer decides its fate: '1{"a":1}' resolves the call with
// {"a":1}, "2" sends no reply and leaves the call pending for a batch, and any other first
// character rejects with the rest as the message. The text after "1" must be JSON, since the page
// parses it; an empty one rejects the call. A failed postMessage becomes a rejection too. Call
// text that does not parse is dropped, as it yields no id to answer. Without the native handler
// the script stops early and __cvDeliver is not defined. __cvDeliver expects a string, because the
// page ignores other details.
std::string bridge_script() {
  return R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cv;
  if (!handler) return;
  const reply = (id, ok, text) =>
    document.dispatchEvent(new CustomEvent('cv-bridge-reply', { detail: JSON.stringify({ id, ok, text }) }));
  document.addEventListener('cv-bridge-call', (e) => {
    if (typeof e.detail !== 'string') return;
    let id;
    try { id = JSON.parse(e.detail).id; } catch (err) { return; }
    handler.postMessage(e.detail).then(
      (answer) => {
        const text = String(answer);
        if (text[0] !== '2') reply(id, text[0] === '1', text.slice(1));
      },
      (err) => reply(id, false, String(err && err.message !== undefined ? err.message : err)));
  });
  window.__cvDeliver = (text) => document.dispatchEvent(new CustomEvent('cv-bridge-event', { detail: text }));
})();
)JS";
}

}  // namespace cv::shell
