// State that hooks read through useSyncExternalStore: a subclass replaces it with `publish`, which tells
// every subscriber.
export class StateStore<S> {
  private listeners = new Set<() => void>();

  constructor(protected state: S) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getState = () => this.state;

  protected publish(next: S) {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
