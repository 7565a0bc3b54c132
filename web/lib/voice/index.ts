// Voice input for text fields: useVADSTTController records and transcribes, applyTranscript merges a
// transcript into the field, VoiceIndicator (components/voice) marks the microphone button while recording.
export { useVADSTTController } from "@/lib/voice/useVADSTTController";
export { applyTranscript, type ApplyTranscriptOptions } from "@/lib/voice/transcript";
export { VadSttController, type Transcription, type VoiceControllerOptions, type VoiceControllerState, type SpeechSegment } from "@/lib/voice/controller";
export { VoiceSocket, voiceSocketUrl, describeVoiceClose, type CloseOutcome } from "@/lib/voice/socket";
export { useStreamingTTSPlayback, type StreamingTtsOptions } from "@/lib/voice/useStreamingTTSPlayback";
export { TtsPlayback, speakableText, splitSentences, pcmToWav, type TtsStatus } from "@/lib/voice/tts";
