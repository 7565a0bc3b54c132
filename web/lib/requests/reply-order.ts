// Orders the replies of the loads and the writes of one thing (a day, a task, a list). A write's reply
// tells what the service holds once the write is done, so a load asked before it and answered after it
// shows an older state: its reply is not taken (it would undo what was saved, or what the user chose).
// So is a load asked while a write was on its way: the service may have answered it first.
// Between loads, only the newest is taken, whatever order they answer in.
export class ReplyOrder {
  private issued = 0;
  private newestLoad = 0;
  private newestWrite = 0;
  // The newest write whose reply has been taken.
  private writtenUpTo = 0;

  startLoad(): number {
    this.newestLoad = ++this.issued;
    return this.newestLoad;
  }

  // Whether a load's reply may be taken: no newer load started and no write answered since it was asked.
  loadIsCurrent(ticket: number): boolean {
    return ticket === this.newestLoad && ticket > this.writtenUpTo;
  }

  // Whether the newest load lost only to a write that answered meanwhile: its caller may ask again for
  // what the write's own reply does not hold.
  loadOutdatedByWrite(ticket: number): boolean {
    return ticket === this.newestLoad && ticket <= this.writtenUpTo;
  }

  // Whether a write answered after the newest load was asked: no load under way can be taken any more.
  loadsOutdated(): boolean {
    return this.newestLoad <= this.writtenUpTo;
  }

  startWrite(): number {
    this.newestWrite = ++this.issued;
    return this.newestWrite;
  }

  // Whether a write is the newest one started (an older write's reply is not shown over a newer one's).
  writeIsNewest(ticket: number): boolean {
    return ticket === this.newestWrite;
  }

  // A write's reply was taken: every load asked before now is outdated, also one asked while the write
  // was on its way, since the service may have answered it before carrying the write out.
  writeLanded() {
    this.writtenUpTo = this.issued;
  }

  // Drops every load under way (the page was left, or React rehearsed its mount).
  dropLoads() {
    this.newestLoad = ++this.issued;
  }
}
