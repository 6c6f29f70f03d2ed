// Frame times of the real window: a full-window 2D canvas takes a short
// stroke every animation frame (as the editor does while drawing) for a few
// seconds, and the page reports the median and mean time between frames.
// Prints figures; asserts nothing.
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" node window_frames.mjs <pennymoth> <WebKitWebDriver>
import { openWindow } from "../e2e/webdriver.mjs";

const [binary, driverBinary] = process.argv.slice(2);
if (!binary || !driverBinary) {
  console.error("usage: window_frames.mjs <pennymoth> <WebKitWebDriver>");
  process.exit(2);
}

const { inPage } = await openWindow(binary, driverBinary);
const result = await inPage(`
  const canvas = document.createElement("canvas");
  canvas.width = innerWidth;
  canvas.height = innerHeight;
  canvas.style.cssText = "position:fixed;inset:0;z-index:99999";
  document.body.appendChild(canvas);
  const g = canvas.getContext("2d");
  const gaps = [];
  let last = performance.now();
  const end = last + 4000;
  let x = 0;
  await new Promise((resolve) => {
    const frame = (now) => {
      gaps.push(now - last);
      last = now;
      g.strokeStyle = "rgba(20,20,20,0.6)";
      g.lineWidth = 12;
      g.beginPath();
      for (let i = 0; i < 16; i++) g.lineTo((x += 7) % canvas.width, 200 + 150 * Math.sin(x / 60) + i);
      g.stroke();
      if (now < end) requestAnimationFrame(frame); else resolve();
    };
    requestAnimationFrame(frame);
  });
  canvas.remove();
  gaps.shift();
  const sorted = [...gaps].sort((a, b) => a - b);
  return { frames: gaps.length, median: sorted[sorted.length >> 1], mean: gaps.reduce((a, b) => a + b, 0) / gaps.length };
`);
if (!result || !result.frames) {
  console.log(`no frames measured: ${JSON.stringify(result)}`);
  process.exit(0);
}
console.log(
  `frames ${result.frames} in 4 s; median ${result.median.toFixed(1)} ms, mean ${result.mean.toFixed(1)} ms between frames` +
    ` (WEBKIT_DISABLE_DMABUF_RENDERER=${process.env.WEBKIT_DISABLE_DMABUF_RENDERER ?? "unset"})`,
);
process.exit(0);
