import { describe, expect, it } from "vitest";
import { type ConversationAction, conversationReducer, type ConversationState, initialConversation } from "@/components/chat/chat-conversation";
import { type ActiveChatTurn, type ChatMessage, WELCOME_MESSAGE_ID } from "@/components/chat/chat-model";

const msg = (id: string, role: ChatMessage["role"] = "user"): ChatMessage => ({ id, role, content: id });
const page = (ids: string[], hasMore = false) => ({ messages: ids.map((id) => msg(id)), hasMore });
const turn = (turnId: string, content = ""): ActiveChatTurn => ({
  turnId,
  context: null,
  userMessage: "hi",
  startedAt: 1,
  content,
  assistantMessageId: `${turnId}-a`,
  assistantAttachments: [],
  assistantArtifacts: [],
  deliveryStatus: "streaming",
  stepComplete: null,
});
const emptyLive = {
  content: "",
  context: null,
  attachments: [],
  artifacts: [],
  turnId: null,
  assistantMessageId: null,
  deliveryStatus: null,
  stepComplete: null,
};
const sent = (id: string): ConversationAction => ({ type: "turnSent", message: msg(id), live: emptyLive, statusText: "routing" });
const loaded = (ids: string[] | null, active: ActiveChatTurn | null = null): ConversationAction => ({
  type: "historyLoaded",
  page: ids ? page(ids, true) : null,
  active,
});

const run = (actions: ConversationAction[], from: ConversationState = initialConversation) => actions.reduce(conversationReducer, from);
const ids = (state: ConversationState) => state.messages.map((m) => m.id);
const W = WELCOME_MESSAGE_ID;

describe("history loads", () => {
  it.each<[string, ConversationAction[], string[]]>([
    ["an empty history shows the welcome", [{ type: "historyRequested" }, loaded([])], [W]],
    ["a failed load shows the welcome", [{ type: "historyRequested" }, loaded(null)], [W]],
    [
      "a page replaces what was loaded before",
      [{ type: "historyRequested" }, loaded(["a", "b"]), { type: "historyRequested" }, loaded(["b", "c"])],
      ["b", "c"],
    ],
    ["a prompt sent while the load runs stays after the page", [{ type: "historyRequested" }, sent("p"), loaded(["a"])], ["a", "p"]],
    ["a prompt sent while the load runs stays after the welcome", [{ type: "historyRequested" }, sent("p"), loaded([])], [W, "p"]],
    ["a prompt sent while the load runs stays when the load fails", [{ type: "historyRequested" }, sent("p"), loaded(null)], [W, "p"]],
    ["a message the page already holds is not shown twice", [{ type: "historyRequested" }, sent("p"), loaded(["a", "p"])], ["a", "p"]],
    [
      "a notice the panel added before the load started is the page's to say",
      [{ type: "added", message: msg("n", "assistant") }, { type: "historyRequested" }, loaded(["a"])],
      ["a"],
    ],
    [
      "a reply finished while the reload ran is kept",
      [{ type: "historyRequested" }, loaded(["a"]), { type: "historyRequested" }, { type: "turnFinished", message: msg("r", "assistant") }, loaded(["a"])],
      ["a", "r"],
    ],
    [
      "a prompt whose id the service replaced is kept under its new id",
      [{ type: "historyRequested" }, sent("local"), { type: "turnCreated", turn: turn("t"), localId: "local", userMessageId: "server" }, loaded(["a"])],
      ["a", "server"],
    ],
    [
      "a kept message is dropped by the next load that holds it",
      [{ type: "historyRequested" }, sent("p"), loaded(["a"]), { type: "historyRequested" }, loaded(["a", "p", "r"])],
      ["a", "p", "r"],
    ],
  ])("%s", (_name, actions, expected) => {
    const state = run(actions);
    expect(ids(state)).toEqual(expected);
    expect(state.loading).toBe(false);
  });

  // A prompt whose turn is still being made is on no page yet: the watch over device runs may reload the
  // history at any moment, and the prompt stays, in its place, until a page holds it.
  const created = (userMessageId: string | null): ConversationAction => ({ type: "turnCreated", turn: turn("t"), localId: "p", userMessageId });
  const failed: ConversationAction = { type: "sendFailed", notice: msg("n", "assistant") };
  it.each<[string, ConversationAction[], string[]]>([
    ["reload asked before the send, turn made after the page", [{ type: "historyRequested" }, sent("p"), loaded(["a"]), created("sp")], ["a", "sp"]],
    ["send, reload asked and answered, then the turn is made", [sent("p"), { type: "historyRequested" }, loaded(["a"]), created("sp")], ["a", "sp"]],
    ["send, reload asked, turn made, then the page lands", [sent("p"), { type: "historyRequested" }, created("sp"), loaded(["a"])], ["a", "sp"]],
    [
      "two reloads before the turn is made",
      [sent("p"), { type: "historyRequested" }, loaded(["a"]), { type: "historyRequested" }, loaded(["a", "b"]), created("sp")],
      ["a", "b", "sp"],
    ],
    ["the turn made without the service's id", [sent("p"), created(null), { type: "historyRequested" }, loaded(["a"])], ["a", "p"]],
    [
      "a prompt made without the service's id is confirmed by its turn",
      [
        sent("p"),
        created(null),
        { type: "historyRequested" },
        { type: "historyLoaded", page: { messages: [{ ...msg("sp"), turn_id: "t" }], hasMore: false }, active: null },
      ],
      ["sp"],
    ],
    [
      "a page that holds the prompt confirms it, and the next page is the page's to say",
      [sent("p"), created("sp"), { type: "historyRequested" }, loaded(["a", "sp"]), { type: "historyRequested" }, loaded(["b"])],
      ["b"],
    ],
    [
      "a prompt whose turn could not be made stays with its notice",
      [{ type: "historyRequested" }, loaded(["a"]), sent("p"), failed, { type: "historyRequested" }, loaded(["a", "b"])],
      ["a", "b", "p", "n"],
    ],
    ["a clear forgets a prompt that was never confirmed", [sent("p"), failed, { type: "cleared" }, { type: "historyRequested" }, loaded(["a"])], ["a"]],
  ])("unconfirmed: %s", (_name, actions, expected) => {
    expect(ids(run(actions))).toEqual(expected);
  });

  it("takes has_more and shows an unfinished reply as the live one", () => {
    const state = run([{ type: "historyRequested" }, loaded(["a"], turn("t", "half"))]);
    expect(state.hasMore).toBe(true);
    expect(state.live).toMatchObject({ turnId: "t", content: "half", deliveryStatus: "streaming" });
    expect(run([{ type: "historyRequested" }, loaded(null)]).hasMore).toBe(false);
  });
});

describe("older pages and clearing", () => {
  const start = run([{ type: "historyRequested" }, loaded(["c", "d"])]);
  it.each<[string, ConversationAction[], string[], Partial<ConversationState>]>([
    [
      "an older page goes in front",
      [{ type: "olderRequested" }, { type: "olderLoaded", page: page(["a", "b"], true) }],
      ["a", "b", "c", "d"],
      { hasMore: true, loadingMore: false },
    ],
    [
      "an empty older page ends the history",
      [{ type: "olderRequested" }, { type: "olderLoaded", page: page([]) }],
      ["c", "d"],
      { hasMore: false, loadingMore: false },
    ],
    [
      "a failed older page changes nothing but the flag",
      [{ type: "olderRequested" }, { type: "olderEnded" }],
      ["c", "d"],
      { hasMore: true, loadingMore: false },
    ],
    [
      "a clear leaves the welcome alone",
      [{ type: "olderRequested" }, { type: "cleared" }],
      [W],
      { hasMore: false, loadingMore: false, live: null, activeTurnId: null },
    ],
    [
      "a clear drops the reply in progress and its draft",
      [sent("p"), { type: "turnCreated", turn: turn("t"), localId: "p", userMessageId: null }, { type: "cleared" }],
      [W],
      { live: null, stepDraft: null, activeTurnId: null },
    ],
  ])("%s", (_name, actions, expected, fields) => {
    const state = run(actions, start);
    expect(ids(state)).toEqual(expected);
    expect(state).toMatchObject(fields);
  });
});

describe("turns", () => {
  const start = run([{ type: "historyRequested" }, loaded(["a"])]);
  it.each<[string, ConversationAction[], string[], Partial<ConversationState>]>([
    ["a sent prompt is shown with an empty reply and the routing line", [sent("p")], ["a", "p"], { statusText: "routing", live: emptyLive, stepDraft: null }],
    [
      "the service's id replaces the prompt's own",
      [sent("p"), { type: "turnCreated", turn: turn("t"), localId: "p", userMessageId: "server-p" }],
      ["a", "server-p"],
      { activeTurnId: "t" },
    ],
    [
      "a prompt a page already brought under the service's id is not shown twice",
      [{ type: "historyRequested" }, sent("p"), loaded(["a", "server-p"]), { type: "turnCreated", turn: turn("t"), localId: "p", userMessageId: "server-p" }],
      ["a", "server-p"],
      { activeTurnId: "t" },
    ],
    [
      "a finished reply is appended and ends the turn",
      [sent("p"), { type: "turnCreated", turn: turn("t"), localId: "p", userMessageId: null }, { type: "turnFinished", message: msg("r", "assistant") }],
      ["a", "p", "r"],
      { activeTurnId: null },
    ],
    [
      "a resumed turn without content says it is restoring",
      [{ type: "turnResumed", turn: turn("t"), statusText: "restoring" }],
      ["a"],
      { activeTurnId: "t", statusText: "restoring", live: null },
    ],
    [
      "a resumed turn with content shows it",
      [{ type: "turnResumed", turn: turn("t", "so far"), statusText: "restoring" }],
      ["a"],
      { activeTurnId: "t", statusText: null },
    ],
    [
      "a view without a status line keeps the line",
      [
        { type: "status", text: "planning" },
        { type: "view", view: { live: emptyLive, draft: null } },
      ],
      ["a"],
      { statusText: "planning", live: emptyLive },
    ],
    ["a view with a status line sets it", [{ type: "view", view: { live: null, draft: null, statusText: null } }], ["a"], { statusText: null, live: null }],
    [
      "a status for when none is shown does not replace one",
      [
        { type: "status", text: "planning" },
        { type: "statusIfNone", text: "restoring" },
      ],
      ["a"],
      { statusText: "planning" },
    ],
    ["a status for when none is shown fills an empty line", [{ type: "statusIfNone", text: "restoring" }], ["a"], { statusText: "restoring" }],
    ["a live status without a live reply changes nothing", [{ type: "liveStatus", deliveryStatus: "streaming" }], ["a"], { live: null }],
    ["a dropped live reply ends the turn", [sent("p"), { type: "liveDropped" }], ["a", "p"], { live: null, activeTurnId: null }],
  ])("%s", (_name, actions, expected, fields) => {
    const state = run(actions, start);
    expect(ids(state)).toEqual(expected);
    expect(state).toMatchObject(fields);
  });
});
