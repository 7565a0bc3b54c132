import { type Dispatch, type SetStateAction, useLayoutEffect, useRef } from "react";

// The exported page shows its form before React takes it over. Text typed or autofilled in that time
// sits in the field but not in the state, and React's next render would put the empty state back. So,
// once when the form mounts, the state takes the field's text unless it already holds a value.
export function useKeptTyping(setValue: Dispatch<SetStateAction<string>>) {
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const typed = field.current?.value ?? "";
    if (typed !== "") setValue((current) => (current === "" ? typed : current));
  }, [setValue]);
  return field;
}
