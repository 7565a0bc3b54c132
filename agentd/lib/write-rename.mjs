// The one way the daemon replaces a file: the text goes to the new file `temp` (created with `mode`,
// flushed to disk), which is then renamed onto `file`; `temp` is removed on failure. Used on the event
// loop and on the file-work thread alike. With `exclusive`, the file must not exist yet: `temp` is
// linked to the name instead, which fails on any file there, one another program created meanwhile
// included, so two writers of one new name never both succeed.
import fs from "node:fs";

export function writeThenRename({ temp, file, text, mode, exclusive = false }) {
  try {
    const fd = fs.openSync(temp, "wx", mode);
    try {
      fs.writeFileSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.chmodSync(temp, mode);
    if (exclusive) {
      fs.linkSync(temp, file);
      fs.rmSync(temp, { force: true });
    } else fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
}
