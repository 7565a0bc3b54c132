export default function HomePage() {
  return (
    <main className="flex min-h-screen items-center justify-center">
      <div
        role="status"
        aria-label="Loading"
        className="h-8 w-8 animate-spin rounded-full border-4 border-amber-200 border-t-amber-500"
      />
    </main>
  );
}
