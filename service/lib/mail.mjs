// Outgoing mail goes to a folder under the data folder instead of a mail server, so a tester (or a
// test) can read it and follow its links.
import fs from "node:fs";
import path from "node:path";
import { newId } from "./crypto.mjs";
import { emailKey } from "./users.mjs";

export function createOutbox(dataDir) {
  const dir = path.join(dataDir, "outbox");
  fs.mkdirSync(dir, { recursive: true });

  // `userId` names the account the mail was sent for, so that its deletion removes this mail and no other.
  function send({ to, userId = null, subject, text, links = [] }) {
    const created_at = new Date().toISOString();
    const mail = { id: newId(), to, user_id: userId, subject, text, links, created_at };
    const name = `${created_at.replace(/[:.]/g, "-")}-${mail.id}.json`;
    const tmp = path.join(dir, `.${name}.tmp`);
    try {
      fs.writeFileSync(tmp, JSON.stringify(mail, null, 2), { mode: 0o600 });
      fs.renameSync(tmp, path.join(dir, name));
    } catch (error) {
      fs.rmSync(tmp, { force: true });
      throw error;
    }
    return mail;
  }

  function list({ to } = {}) {
    const wanted = to ? emailKey(String(to)) : null;
    return fs
      .readdirSync(dir)
      .filter((name) => name.endsWith(".json") && !name.startsWith("."))
      .sort()
      .map((name) => JSON.parse(fs.readFileSync(path.join(dir, name), "utf8")))
      .filter((mail) => !wanted || emailKey(mail.to) === wanted);
  }

  // Removes every mail sent for the account `userId` (one that is deleted leaves none behind). Mails
  // kept from before they named their account go by the address `email`, unless `shared`: another
  // account kept from before has the same mailbox, and they could be its.
  function removeFor({ userId, email, shared }) {
    const wanted = emailKey(String(email));
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith(".json") && !n.startsWith("."))) {
      const file = path.join(dir, name);
      let mail;
      try {
        mail = JSON.parse(fs.readFileSync(file, "utf8"));
      } catch {
        continue;
      }
      const ours = mail.user_id ? mail.user_id === userId : !shared && emailKey(String(mail.to)) === wanted;
      if (ours) fs.rmSync(file, { force: true });
    }
  }

  return { send, list, removeFor, dir };
}
