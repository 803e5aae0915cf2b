// A project's stages in board order.

export interface Stage {
  id: number;
  name?: string;
  category?: string;
  position: number;
  workflow: number;
  [member: string]: unknown;
}

export interface StagesReply {
  workflows?: { id: number; board: number }[];
  stages?: Stage[];
}

export interface OrderedStages {
  stages: Stage[];
  board: number | null;
  createWorkflow: number | null;
}

/** Stages by the place of their workflow (unlisted workflows last), then by position. */
export function orderStages(reply: StagesReply): OrderedStages {
  const workflows = reply.workflows ?? [];
  const place = (stage: Stage) => {
    const index = workflows.findIndex((w) => w.id === stage.workflow);
    return index < 0 ? workflows.length : index;
  };
  const stages = [...(reply.stages ?? [])].sort((a, b) => place(a) - place(b) || a.position - b.position);
  return { stages, board: workflows[0]?.board ?? null, createWorkflow: workflows[0]?.id ?? null };
}
