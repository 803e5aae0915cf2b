import { render } from '@testing-library/preact';
import type { ComponentType } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { lazyView } from './lazyView';

function Greeting({ name }: { name: string }) {
  return <p class="greeting">Hello {name}</p>;
}

function Loading() {
  return <p class="loading">Loading</p>;
}

/** A lazy greeting whose load the test settles. */
function setup() {
  const loaded = deferred<ComponentType<{ name: string }>>();
  const load = vi.fn(() => loaded.promise);
  return { LazyGreeting: lazyView(load, Loading), load, loaded };
}

const shown = () => document.body.textContent;

describe('lazyView', () => {
  it('shows the loading state until the view is loaded, then the view with its props', async () => {
    const { LazyGreeting, load, loaded } = setup();
    render(<LazyGreeting name="Ana" />);
    expect(shown()).toBe('Loading');
    expect(load).toHaveBeenCalledTimes(1);
    loaded.resolve(Greeting);
    await flush();
    expect(shown()).toBe('Hello Ana');
  });

  it('loads once for every place it is shown, and shows it at once after that', async () => {
    const { LazyGreeting, load, loaded } = setup();
    const first = render(
      <>
        <LazyGreeting name="Ana" />
        <LazyGreeting name="Bo" />
      </>,
    );
    loaded.resolve(Greeting);
    await flush();
    expect(shown()).toBe('Hello AnaHello Bo');
    first.unmount();

    render(<LazyGreeting name="Cy" />);
    expect(shown()).toBe('Hello Cy');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('shows nothing while loading when given no loading state', () => {
    const loaded = deferred<typeof Greeting>();
    const Quiet = lazyView(() => loaded.promise);
    render(
      <div class="host">
        <Quiet name="Ana" />
      </div>,
    );
    expect(document.querySelector('.host')!.innerHTML).toBe('');
    loaded.resolve(Greeting);
  });
});
