// What a failed child process printed, as a test's message. A sanitizer's
// report is cut to its headings and the first frames of each stack: the end
// of a long report is only the engine's frames below the fault.
const heading = /^(Direct|Indirect) leak|^==\d+==ERROR|^SUMMARY:|runtime error:|^WARNING: ThreadSanitizer|^ {2}(Read|Write|Previous|Location|Mutex|Thread)/;
const frame = /^\s+#\d+ /;

export function childErrors(child, framesPerStack = 12) {
  const text = child.stderr ?? '';
  const kept = [];
  let frames = 0;
  let inReport = false;
  for (const line of text.split('\n')) {
    if (heading.test(line)) {
      kept.push(line);
      frames = 0;
      inReport = true;
    } else if (inReport && frame.test(line)) {
      if (frames++ < framesPerStack) {
        kept.push(line);
      }
    } else if (!inReport) {
      kept.push(line);
    }
  }
  const shown = kept.join('\n');
  const status = `status ${child.status} ${child.signal ?? ''}`.trimEnd();
  return `${status}\n${shown.length > 12000 ? `${shown.slice(0, 10000)}\n[...]\n${shown.slice(-2000)}` : shown}`;
}
