// The one way the daemon replaces a file: the text goes to the new file `temp` (created with `mode`,
// flushed to disk), which is then renamed onto `file`; `temp` is removed on failure. Used on the event
// loop and on the file-work thread alike.
import fs from "node:fs";

export function writeThenRename({ temp, file, text, mode }) {
  try {
    const fd = fs.openSync(temp, "wx", mode);
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.chmodSync(temp, mode);
    fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
}
