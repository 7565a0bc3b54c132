// An event stream held open for a signed-in caller (text/event-stream over one response). It is admitted
// against the caller's cap for its kind (else 429 with `refusal`) and the service's budget (else 503
// service_busy), ends when its session ends, and is cut off when its client leaves SEND_BACKLOG_MAX unread.
import { PassThrough } from "node:stream";
import { HttpError, Reply } from "./http.mjs";
import { SEND_BACKLOG_MAX } from "./websocket.mjs";

const HEADERS = { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-store", "X-Accel-Buffering": "no" };

// Answers { write(text), end(lastText), ended, reply }; `onEnd` runs once however the stream ends.
export function openEventStream(ctx, { kind, cap, refusal, onEnd }) {
  const admitted = ctx.app.connections.admit({ session: ctx.session, kind, cap, close: () => end() });
  if (admitted.refused === "busy") throw new HttpError(503, "service_busy");
  if (admitted.refused) throw new HttpError(429, refusal);
  // Held open for as long as the session lasts: budgeted above, not as an ordinary request.
  ctx.app.budget.release(ctx.res);
  const out = new PassThrough();
  let ended = false;
  function end(lastText) {
    if (ended) return;
    ended = true;
    admitted.release();
    onEnd?.();
    if (lastText) out.write(lastText);
    out.end();
  }
  function write(text) {
    if (ended) return;
    out.write(text);
    const unsent = out.readableLength + out.writableLength + ctx.res.writableLength;
    if (unsent > SEND_BACKLOG_MAX) {
      console.error(`service: closing an event stream whose client left ${unsent} bytes unread`);
      end();
      ctx.res.destroy();
    }
  }
  ctx.res.on("close", () => end());
  return {
    write,
    end,
    get ended() {
      return ended;
    },
    reply: new Reply({ status: 200, stream: out, headers: HEADERS }),
  };
}
