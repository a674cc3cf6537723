import { useCallback, useEffect, useRef, useState } from 'react';

const kMinimumSpinMs = 1000;

// A refresh button's spinner: it turns while the task runs and for at least one second,
// so a quick answer still shows that something happened. A second press while it
// turns does nothing.
export function useMinimumSpin(): [boolean, (task: () => unknown) => Promise<void>] {
  const [spinning, setSpinning] = useState(false);
  const busy = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const spin = useCallback(async (task: () => unknown) => {
    if (busy.current) return;
    busy.current = true;
    setSpinning(true);
    const least = new Promise((resolve) => setTimeout(resolve, kMinimumSpinMs));
    try {
      await Promise.all([Promise.resolve().then(task), least]);
    } catch (error) {
      console.error('refresh', error);
    } finally {
      busy.current = false;
      if (live.current) setSpinning(false);
    }
  }, []);
  return [spinning, spin];
}
