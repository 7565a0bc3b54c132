// Preference changes answer in any order, and each reply holds every preference as the service had it
// then. The newest change's reply is taken whole; an older change's reply only for the preferences that
// change asked for and no newer change has asked for since, so an older reply never undoes the newest
// choice, yet a change of another preference that answers last is still shown.
export type PreferenceRecord = Record<string, unknown>;

export class PreferenceReplies {
  private issued = 0;
  // the newest change that asked for each preference
  private readonly intent = new Map<string, number>();

  start(patch: PreferenceRecord): number {
    const ticket = ++this.issued;
    for (const key of Object.keys(patch)) this.intent.set(key, ticket);
    return ticket;
  }

  // What `stored` becomes with the reply of change `ticket`.
  take(stored: PreferenceRecord, ticket: number, reply: PreferenceRecord): PreferenceRecord {
    if (ticket === this.issued) return { ...stored, ...reply };
    const next = { ...stored };
    for (const [key, value] of Object.entries(reply)) if (this.intent.get(key) === ticket) next[key] = value;
    return next;
  }
}
