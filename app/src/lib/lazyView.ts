// Views that few sessions open are loaded the first time they are shown, so that the window's
// first screen does not wait for their code.
import { h, type ComponentType, type FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

const Nothing = () => null;
const started: Promise<unknown>[] = [];

/** Settles once every view load started so far has ended, loaded or failed. */
export function viewLoadsSettled(): Promise<unknown> {
  return Promise.allSettled(started);
}

/**
 * A component that loads the view `load` gives on its first render, showing `Loading` (by
 * default nothing) until then; once loaded, every later render shows the view at once.
 */
export function lazyView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  Loading: ComponentType = Nothing,
): FunctionComponent<P> {
  let view: ComponentType<P> | undefined;
  let loading: Promise<ComponentType<P>> | undefined;
  const loadOnce = () => {
    if (!loading) {
      loading = load().then((loaded) => (view = loaded));
      started.push(loading);
    }
    return loading;
  };

  return function LazyView(props: P) {
    const [, setLoaded] = useState(false);
    useEffect(() => {
      if (!view) void loadOnce().then(() => setLoaded(true));
    }, []);
    return view ? h(view, props) : h(Loading, null);
  };
}
