import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Store } from './types';

export const StoreCtx = createContext<Store | null>(null);

export function useStore(): Store {
  const store = useContext(StoreCtx);
  if (!store) throw new Error('useStore outside StoreProvider');
  return store;
}
