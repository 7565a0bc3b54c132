// A bare page around the interface's voice controller (web/lib/voice), bundled for the browser tests:
// it records through the real worklet and the real sockets and writes what it hears into a text field.
import { VadSttController } from "@/lib/voice/controller";
import { applyTranscript } from "@/lib/voice/transcript";

const field = document.querySelector("#field");
const state = document.querySelector("#state");
const log = document.querySelector("#log");
const note = (line) => {
  log.textContent += `${line}\n`;
};

const controller = new VadSttController(
  {
    onTranscription: (result) => {
      field.value = applyTranscript(field.value, result.text, { separator: " " });
    },
    onSpeechStart: () => note("speech_start"),
    onSpeechEnd: () => note("speech_end"),
    onError: (text) => note(`error: ${text}`),
  },
  "http://127.0.0.1:5066",
);
controller.subscribe(() => {
  const s = controller.getState();
  state.textContent = JSON.stringify({ isReady: s.isReady, isRecording: s.isRecording, error: s.error });
});
document.querySelector("#start").addEventListener("click", () => void controller.startRecording());
document.querySelector("#stop").addEventListener("click", () => {
  controller.stopRecording();
  window.__stoppedAt = performance.now();
});
