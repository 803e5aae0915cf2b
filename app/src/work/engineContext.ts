// The work engine for the parts of the work area that run beside the views, not in them.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { WorkEngine } from './engine';

export const EngineCtx = createContext<WorkEngine | null>(null);

export function useEngine(): WorkEngine {
  const engine = useContext(EngineCtx);
  if (!engine) throw new Error('useEngine outside WorkProvider');
  return engine;
}
