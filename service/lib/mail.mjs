// Outgoing mail goes to a folder under the data folder instead of a mail server, so a tester (or a
// test) can read it and follow its links.
import fs from "node:fs";
import path from "node:path";
import { newId } from "./crypto.mjs";

export function createOutbox(dataDir) {
  const dir = path.join(dataDir, "outbox");
  fs.mkdirSync(dir, { recursive: true });

  function send({ to, subject, text, links = [] }) {
    const created_at = new Date().toISOString();
    const mail = { id: newId(), to, subject, text, links, created_at };
    const name = `${created_at.replace(/[:.]/g, "-")}-${mail.id}.json`;
    const tmp = path.join(dir, `.${name}.tmp`);
    fs.writeFileSync(tmp, JSON.stringify(mail, null, 2), { mode: 0o600 });
    fs.renameSync(tmp, path.join(dir, name));
    return mail;
  }

  function list({ to } = {}) {
    const wanted = to ? String(to).trim().toLowerCase() : null;
    return fs
      .readdirSync(dir)
      .filter((name) => name.endsWith(".json") && !name.startsWith("."))
      .sort()
      .map((name) => JSON.parse(fs.readFileSync(path.join(dir, name), "utf8")))
      .filter((mail) => !wanted || mail.to.toLowerCase() === wanted);
  }

  // Removes every mail sent to `to` (an account that is deleted leaves none behind).
  function removeFor(to) {
    const wanted = String(to).trim().toLowerCase();
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith(".json") && !n.startsWith("."))) {
      const file = path.join(dir, name);
      let mail;
      try {
        mail = JSON.parse(fs.readFileSync(file, "utf8"));
      } catch {
        continue;
      }
      if (String(mail.to).toLowerCase() === wanted) fs.rmSync(file, { force: true });
    }
  }

  return { send, list, removeFor, dir };
}
