// Writes of a record's fields (a user's preferences, a whole survey kept under one key). Two writes of one
// field under way at once may be carried out by the service in either order, and it would then keep the
// older value while the page shows the newest: so the writes of one field go one at a time (`send`), only
// the newest waits, and one replaced while it waited is never sent.
// Writes of different fields are under way together and answer in any order, and each reply holds the
// whole record as the service had it then. The newest write's reply is taken whole; an older write's
// reply only for the fields that write asked for and no newer write has asked for since, so an older
// reply never undoes the newest choice, yet a write of another field that answers last is still shown.
export type FieldRecord = Record<string, unknown>;

export class FieldWrites {
  private issued = 0;
  // the newest write that asked for each field
  private readonly intent = new Map<string, number>();
  // for each field, the write of it that ends last of those under way or waiting
  private readonly tails = new Map<string, Promise<void>>();

  start(patch: FieldRecord): number {
    const ticket = ++this.issued;
    for (const key of Object.keys(patch)) this.intent.set(key, ticket);
    return ticket;
  }

  // Sends a write once every write under way of its fields has answered. What a newer write asked for
  // while this one waited is left out, and a write left with nothing is not sent: null.
  async send<T>(patch: FieldRecord, post: (patch: FieldRecord) => Promise<T>): Promise<{ ticket: number; reply: T } | null> {
    const ticket = this.start(patch);
    const keys = Object.keys(patch);
    const before = new Set(keys.flatMap((key) => this.tails.get(key) ?? []));
    let done!: () => void;
    const mine = new Promise<void>((resolve) => (done = resolve));
    for (const key of keys) this.tails.set(key, mine);
    try {
      // Nothing under way: sent at once, before any later write of the same turn can replace it.
      if (before.size > 0) await Promise.all(before);
      const live = Object.fromEntries(Object.entries(patch).filter(([key]) => this.intent.get(key) === ticket));
      if (Object.keys(live).length === 0) return null;
      return { ticket, reply: await post(live) };
    } finally {
      for (const key of keys) if (this.tails.get(key) === mine) this.tails.delete(key);
      done();
    }
  }

  // What `stored` becomes with the reply of write `ticket`.
  take(stored: FieldRecord, ticket: number, reply: FieldRecord): FieldRecord {
    if (ticket === this.issued) return { ...stored, ...reply };
    const next = { ...stored };
    for (const [key, value] of Object.entries(reply)) if (this.intent.get(key) === ticket) next[key] = value;
    return next;
  }
}
