// Reads one page with pdf.js as a third, independent PDF reader: lists the
// image operators of its operator list, then renders it at 72 dpi into raw
// RGBA when a canvas is installed (pdfjs-dist brings @napi-rs/canvas as an
// optional dependency). Every warning pdf.js gives is printed as a line
// "warning: ...", so the caller can require none.
//
// usage: node pdfjs_render.mjs PREFIX FILE.pdf PAGE OUT.rgba
//   PREFIX: the folder whose node_modules holds pdfjs-dist
// prints: "ops <paintImageMaskXObject count> <paintImageXObject count>" and
// then "rendered <width> <height>" or "not rendered: <reason>".
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [prefix, file, pageArg, out] = process.argv.slice(2);
const log = console.log;
console.log = (...args) => {
  const text = args.join(" ");
  log(/^warning/i.test(text) ? `warning: ${text}` : text);
};

const dist = join(prefix, "node_modules/pdfjs-dist");
const pdfjs = await import(pathToFileURL(join(dist, "legacy/build/pdf.mjs")).href);
const doc = await pdfjs.getDocument({
  data: new Uint8Array(readFileSync(file)),
  verbosity: pdfjs.VerbosityLevel.WARNINGS,
  isEvalSupported: false,
  // Its JBIG2 and JPEG 2000 decoders; without them it warns and falls back.
  wasmUrl: join(dist, "wasm") + "/",
}).promise;
const page = await doc.getPage(Number(pageArg));
const list = await page.getOperatorList();
const count = (op) => list.fnArray.filter((fn) => fn === op).length;
log(`ops ${count(pdfjs.OPS.paintImageMaskXObject)} ${count(pdfjs.OPS.paintImageXObject)}`);

try {
  const viewport = page.getViewport({ scale: 1 });
  const { canvas, context } = doc.canvasFactory.create(viewport.width, viewport.height);
  await page.render({ canvas, canvasContext: context, viewport }).promise;
  const image = context.getImageData(0, 0, viewport.width, viewport.height);
  writeFileSync(out, image.data);
  log(`rendered ${viewport.width} ${viewport.height}`);
} catch (error) {
  log(`not rendered: ${error.message}`);
}
await doc.destroy();
