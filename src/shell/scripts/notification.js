// The page's Notification interface, shown as a desktop notification by the native side.
// Permission is granted from the start.
(() => {
  class ShellNotification extends EventTarget {
    static get permission() {
      return 'granted';
    }

    static requestPermission(callback) {
      const answer = Promise.resolve('granted');
      if (typeof callback === 'function') answer.then(callback);
      return answer;
    }

    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.tag = options.tag === undefined ? '' : String(options.tag);
      const shown = { title: this.title };
      if (options.body !== undefined) shown.body = this.body;
      window.__BRINDLE_IPC__.invoke('plugin:notification|notify', { options: shown }).catch(() => {});
    }

    close() {}
  }

  Object.defineProperty(window, 'Notification', { value: ShellNotification, writable: true, configurable: true });
})();
