// The chat panel's conversation as one state and the events that change it: the message list, the
// reply in progress and its status line, the history flags and the turn being followed. History loads
// answer late; what the panel added after such a load started is kept when its page lands, and what the
// user sent is kept by every page until one holds it (or, if its turn was never made, for good).
import {
  type ActiveChatTurn,
  type ChatMessage,
  liveReplyOf,
  type LiveChatReply,
  type StepDraftPreview,
  WELCOME_MESSAGE_ID,
} from "@/components/chat/chat-model";
import type { FollowerView } from "@/components/chat/turn-follower";

// Its text follows the interface language when shown, so the record itself carries none.
export const WELCOME: ChatMessage = { id: WELCOME_MESSAGE_ID, role: "assistant", content: "" };

export type ConversationState = {
  messages: ChatMessage[];
  live: LiveChatReply | null;
  stepDraft: StepDraftPreview | null;
  statusText: string | null;
  // the first history load runs
  loading: boolean;
  hasMore: boolean;
  loadingMore: boolean;
  activeTurnId: string | null;
  // counts the messages the panel added itself; addedAt holds each one's count until a load confirms it
  revision: number;
  addedAt: Readonly<Record<string, number>>;
  // the count when the newest history load started
  historyMark: number;
  // ids of the messages the user sent that no history page has held yet: a page asked while the turn
  // was still being made cannot hold them, and a send that failed (kept with its notice) is never on
  // the service
  unconfirmed: readonly string[];
};

export const initialConversation: ConversationState = {
  messages: [],
  live: null,
  stepDraft: null,
  statusText: null,
  loading: true,
  hasMore: false,
  loadingMore: false,
  activeTurnId: null,
  revision: 0,
  addedAt: {},
  historyMark: 0,
  unconfirmed: [],
};

export type HistoryPage = { messages: ChatMessage[]; hasMore: boolean };

export type ConversationAction =
  | { type: "historyRequested" }
  // page null: the load failed
  | { type: "historyLoaded"; page: HistoryPage | null; active: ActiveChatTurn | null }
  | { type: "olderRequested" }
  | { type: "olderLoaded"; page: HistoryPage }
  | { type: "olderEnded" }
  | { type: "cleared" }
  | { type: "added"; message: ChatMessage }
  // a turn that could not be made: its notice stays beside the prompt, which no page will ever hold
  | { type: "sendFailed"; notice: ChatMessage }
  | { type: "turnSent"; message: ChatMessage; live: LiveChatReply; statusText: string }
  | { type: "turnCreated"; turn: ActiveChatTurn; localId: string; userMessageId: string | null }
  | { type: "turnResumed"; turn: ActiveChatTurn; statusText: string }
  | { type: "turnActive"; turnId: string | null }
  | { type: "view"; view: FollowerView }
  | { type: "turnFinished"; message: ChatMessage }
  | { type: "liveStatus"; deliveryStatus: string | null }
  | { type: "liveDropped" }
  | { type: "status"; text: string | null }
  // shown only when no status line is
  | { type: "statusIfNone"; text: string };

function append(state: ConversationState, message: ChatMessage): ConversationState {
  const revision = state.revision + 1;
  return { ...state, messages: [...state.messages, message], revision, addedAt: { ...state.addedAt, [message.id]: revision } };
}

// The loaded page, followed, in their order, by the unconfirmed messages and by what the panel added
// after the load started, where the page does not hold them.
function mergeHistory(state: ConversationState, page: HistoryPage | null): Pick<ConversationState, "messages" | "addedAt" | "unconfirmed"> {
  const loaded = page?.messages.length ? page.messages : [WELCOME];
  const ids = new Set(loaded.map((m) => m.id));
  // A prompt made without the service's id is known by its turn.
  const turns = new Set(loaded.flatMap((m) => (m.role === "user" && m.turn_id ? [m.turn_id] : [])));
  const held = (m: ChatMessage) => ids.has(m.id) || (m.role === "user" && !!m.turn_id && turns.has(m.turn_id));
  const heldIds = new Set(state.messages.filter(held).map((m) => m.id));
  const unconfirmed = state.unconfirmed.filter((id) => !ids.has(id) && !heldIds.has(id));
  const kept = state.messages.filter((m) => !held(m) && (unconfirmed.includes(m.id) || (state.addedAt[m.id] ?? 0) > state.historyMark));
  const addedAt: Record<string, number> = {};
  for (const m of kept) if (state.addedAt[m.id] !== undefined) addedAt[m.id] = state.addedAt[m.id];
  return { messages: kept.length ? [...loaded, ...kept] : loaded, addedAt, unconfirmed };
}

export function conversationReducer(state: ConversationState, action: ConversationAction): ConversationState {
  switch (action.type) {
    case "historyRequested":
      return { ...state, historyMark: state.revision };
    case "historyLoaded": {
      const merged = mergeHistory(state, action.page);
      return {
        ...state,
        ...merged,
        loading: false,
        hasMore: action.page?.hasMore ?? false,
        live: action.active ? liveReplyOf(action.active) : state.live,
      };
    }
    case "olderRequested":
      return { ...state, loadingMore: true };
    case "olderLoaded":
      if (action.page.messages.length === 0) return { ...state, hasMore: false, loadingMore: false };
      return { ...state, messages: [...action.page.messages, ...state.messages], hasMore: action.page.hasMore, loadingMore: false };
    case "olderEnded":
      return state.loadingMore ? { ...state, loadingMore: false } : state;
    case "cleared":
      return {
        ...state,
        messages: [WELCOME],
        addedAt: {},
        unconfirmed: [],
        activeTurnId: null,
        stepDraft: null,
        live: null,
        hasMore: false,
        loadingMore: false,
        loading: false,
      };
    case "added":
      return append(state, action.message);
    case "sendFailed":
      return { ...append(state, action.notice), unconfirmed: [...state.unconfirmed, action.notice.id], live: null, activeTurnId: null };
    case "turnSent":
      return {
        ...append(state, action.message),
        unconfirmed: [...state.unconfirmed, action.message.id],
        statusText: action.statusText,
        stepDraft: null,
        live: action.live,
      };
    case "turnCreated": {
      const next = { ...state, activeTurnId: action.turn.turnId, live: liveReplyOf(action.turn) };
      const serverId = action.userMessageId;
      if (!serverId || serverId === action.localId)
        return { ...next, messages: state.messages.map((m) => (m.id === action.localId ? { ...m, turn_id: action.turn.turnId } : m)) };
      // A history page that landed meanwhile may already hold the message under the service's id.
      const present = state.messages.some((m) => m.id === serverId);
      const messages = present
        ? state.messages.filter((m) => m.id !== action.localId)
        : state.messages.map((m) => (m.id === action.localId ? { ...m, id: serverId } : m));
      const { [action.localId]: revision, ...addedAt } = state.addedAt;
      const unconfirmed = state.unconfirmed.flatMap((id) => (id !== action.localId ? [id] : present ? [] : [serverId]));
      return { ...next, messages, unconfirmed, addedAt: revision === undefined || present ? addedAt : { ...addedAt, [serverId]: revision } };
    }
    case "turnResumed":
      return {
        ...state,
        activeTurnId: action.turn.turnId,
        ...(action.turn.content ? { live: liveReplyOf(action.turn) } : { statusText: action.statusText }),
      };
    case "turnActive":
      return { ...state, activeTurnId: action.turnId };
    case "view":
      return {
        ...state,
        live: action.view.live,
        stepDraft: action.view.draft,
        ...(action.view.statusText !== undefined ? { statusText: action.view.statusText } : {}),
      };
    case "turnFinished":
      return { ...append(state, action.message), activeTurnId: null };
    case "liveStatus":
      return state.live ? { ...state, live: { ...state.live, deliveryStatus: action.deliveryStatus } } : state;
    case "liveDropped":
      return { ...state, live: null, activeTurnId: null };
    case "status":
      return { ...state, statusText: action.text };
    case "statusIfNone":
      return state.statusText ? state : { ...state, statusText: action.text };
  }
}
