// Session events on their way to the service. An event is sent at once when the session is known;
// otherwise, or when sending fails, it waits in the queue. The queue goes out in order whenever the
// session opens, the live channel becomes ready, or another event was saved, so nothing recorded while
// the service was unreachable is lost; at the first failure the rest stays queued in order.

export type SessionEvent = { event_type: string; source: string; content: string; payload_json: Record<string, unknown> | null };

export type EventSender = (sessionId: string, event: SessionEvent) => Promise<unknown>;

export const MAX_QUEUED_EVENTS = 500;

export class EventQueue {
  private queue: SessionEvent[] = [];
  private flushing: Promise<void> | null = null;
  sessionId: string | null = null;

  // Told about every failed send.
  onFailure: (error: unknown) => void = () => {};

  constructor(private readonly sendEvent: EventSender) {}

  // The session is known: events go to it from now on.
  open(sessionId: string) {
    this.sessionId = sessionId;
  }

  get pending(): readonly SessionEvent[] {
    return this.queue;
  }

  async record(event: SessionEvent): Promise<void> {
    const id = this.sessionId;
    if (!id || this.queue.length > 0 || this.flushing) {
      this.push(event);
      if (id) await this.flush();
      return;
    }
    try {
      await this.sendEvent(id, event);
    } catch (error) {
      this.push(event);
      this.onFailure(error);
      return;
    }
  }

  // Sends the queued events one by one; stops at the first failure.
  flush(): Promise<void> {
    if (this.flushing) return this.flushing;
    const run = async () => {
      while (this.queue.length > 0 && this.sessionId) {
        const id = this.sessionId;
        try {
          await this.sendEvent(id, this.queue[0]);
        } catch (error) {
          this.onFailure(error);
          return;
        }
        this.queue.shift();
      }
    };
    this.flushing = run().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  // A very long outage drops the oldest events rather than growing without end.
  private push(event: SessionEvent) {
    this.queue.push(event);
    if (this.queue.length > MAX_QUEUED_EVENTS) this.queue.shift();
  }
}
