// A WebSocket the test drives by hand: it opens, speaks and drops when told, and remembers what the code
// under test sent (text frames parsed as JSON where they are JSON, binary frames as given) and how that
// code closed it. Stand it in with `vi.stubGlobal("WebSocket", FakeWebSocket)` after `FakeWebSocket.reset()`.
export class FakeWebSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: FakeWebSocket[] = [];

  static reset() {
    FakeWebSocket.all = [];
  }

  // The sockets opened to an address ending in `suffix`, oldest first.
  static to(suffix: string) {
    return FakeWebSocket.all.filter((s) => s.url.endsWith(suffix));
  }

  static get last(): FakeWebSocket {
    const last = FakeWebSocket.all.at(-1);
    if (!last) throw new Error("no socket was opened");
    return last;
  }

  readyState = FakeWebSocket.CONNECTING;
  binaryType = "blob";
  sent: unknown[] = [];
  closedWith: [number | undefined, string | undefined] | null = null;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;

  constructor(readonly url: string) {
    FakeWebSocket.all.push(this);
  }

  open() {
    this.readyState = FakeWebSocket.OPEN;
    this.onopen?.();
  }

  // A message from the peer: a string as given, anything else as JSON.
  say(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }

  // The peer or the network ends the connection.
  drop(code: number, reason = "") {
    this.readyState = FakeWebSocket.CLOSED;
    this.onclose?.({ code, reason });
  }

  send(data: unknown) {
    if (typeof data !== "string") {
      this.sent.push(data);
      return;
    }
    try {
      this.sent.push(JSON.parse(data));
    } catch {
      this.sent.push(data);
    }
  }

  close(code?: number, reason?: string) {
    this.readyState = FakeWebSocket.CLOSED;
    this.closedWith = [code, reason];
  }
}
