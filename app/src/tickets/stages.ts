// A project's stages in board order.
import { numberOf, objectOf, recordsOf } from '../lib';

export interface Stage {
  id: number;
  name?: string;
  category?: string;
  position: number;
  workflow: number;
  [member: string]: unknown;
}

export interface OrderedStages {
  stages: Stage[];
  board: number | null;
  createWorkflow: number | null;
}

/**
 * The stages of a reply {workflows, stages}, by the place of their workflow (unlisted workflows
 * last), then by position; what is no record is left out.
 */
export function orderStages(reply: unknown): OrderedStages {
  const given = objectOf(reply);
  const workflows = recordsOf<{ id: number; board?: unknown }>(given?.workflows);
  const place = (stage: Stage) => {
    const index = workflows.findIndex((w) => w.id === stage.workflow);
    return index < 0 ? workflows.length : index;
  };
  const positionOf = (stage: Stage) => numberOf(stage.position) ?? 0;
  const stages = recordsOf<Stage>(given?.stages).sort(
    (a, b) => place(a) - place(b) || positionOf(a) - positionOf(b),
  );
  return { stages, board: numberOf(workflows[0]?.board), createWorkflow: workflows[0]?.id ?? null };
}
