// Inlined into the head of index.html; runs before anything renders and
// before the UI program loads. Plain script: no imports, no exports.
(function (w) {
  // Events the host sends before the bridge module has loaded are queued
  // here; the bridge drains the queue and takes over __pennymothEmit.
  if (typeof w.__pennymothEmit !== 'function') {
    var queue = (w.__pennymothEventQueue = w.__pennymothEventQueue || []);
    w.__pennymothEmit = function (event, payload) {
      queue.push([event, payload]);
    };
  }

  // Theme before first paint, so a dark page never flashes light. Any
  // failure (no storage, no matchMedia) leaves the page light.
  try {
    var stored = w.localStorage.getItem('global:theme');
    var theme = stored === 'dark' || stored === 'system' ? stored : 'light';
    var dark = theme === 'dark' || (theme === 'system' && w.matchMedia('(prefers-color-scheme: dark)').matches);
    var root = w.document.documentElement;
    root.classList.toggle('dark', dark);
    root.style.colorScheme = dark ? 'dark' : 'light';
  } catch {
    // stays light
  }
})(window);
