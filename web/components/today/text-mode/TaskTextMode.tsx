"use client";

export function TaskTextMode({ onBack }: { onBack: () => void; refreshToken?: number }) {
  return (
    <button type="button" onClick={onBack}>
      back
    </button>
  );
}
