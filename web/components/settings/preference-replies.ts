// Changes of different preferences are under way together and answer in any order, and each reply
// holds every preference as the service had it then. The newest change's reply is taken whole; an older
// change's reply only for the preferences that change asked for and no newer change has asked for since,
// so an older reply never undoes the newest choice, yet a change of another preference that answers
// last is still shown.
// Changes of one preference go one at a time (`send`): two under way at once may be carried out by the
// service in either order, and it would then keep the older choice while the page shows the newest.
export type PreferenceRecord = Record<string, unknown>;

export class PreferenceReplies {
  private issued = 0;
  // the newest change that asked for each preference
  private readonly intent = new Map<string, number>();
  // for each preference, the change of it that ends last of those under way or waiting
  private readonly tails = new Map<string, Promise<void>>();

  start(patch: PreferenceRecord): number {
    const ticket = ++this.issued;
    for (const key of Object.keys(patch)) this.intent.set(key, ticket);
    return ticket;
  }

  // Sends a change once every change under way of its preferences has answered. What a newer change
  // asked for while this one waited is left out, and a change left with nothing is not sent: null.
  async send<T>(patch: PreferenceRecord, post: (patch: PreferenceRecord) => Promise<T>): Promise<{ ticket: number; reply: T } | null> {
    const ticket = this.start(patch);
    const keys = Object.keys(patch);
    const before = new Set(keys.flatMap((key) => this.tails.get(key) ?? []));
    let done!: () => void;
    const mine = new Promise<void>((resolve) => (done = resolve));
    for (const key of keys) this.tails.set(key, mine);
    try {
      // Nothing under way: sent at once, before any later change of the same turn can replace it.
      if (before.size > 0) await Promise.all(before);
      const live = Object.fromEntries(Object.entries(patch).filter(([key]) => this.intent.get(key) === ticket));
      if (Object.keys(live).length === 0) return null;
      return { ticket, reply: await post(live) };
    } finally {
      for (const key of keys) if (this.tails.get(key) === mine) this.tails.delete(key);
      done();
    }
  }

  // What `stored` becomes with the reply of change `ticket`.
  take(stored: PreferenceRecord, ticket: number, reply: PreferenceRecord): PreferenceRecord {
    if (ticket === this.issued) return { ...stored, ...reply };
    const next = { ...stored };
    for (const [key, value] of Object.entries(reply)) if (this.intent.get(key) === ticket) next[key] = value;
    return next;
  }
}
