// One line for each desk of the organisation whose autopilot is on, read every 30 seconds.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { autopilotLine, autopilotTickMs, type DeskAutopilot } from '../work';

export interface AutopilotDesk {
  id?: unknown;
  name?: string;
  autopilot?: (DeskAutopilot & { paused_reason?: string | null }) | null;
}

export function AutopilotStrip() {
  const [desks, setDesks] = useState<AutopilotDesk[]>([]);

  useEffect(() => {
    let live = true;
    const read = () => api.desks.list().then((list) => live && setDesks(list as AutopilotDesk[]), () => {});
    void read();
    const timer = setInterval(() => void read(), autopilotTickMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const on = desks.filter((d) => d.autopilot?.mode && d.autopilot.mode !== 'off');
  if (on.length === 0) return null;
  return (
    <section class="autopilot-strip" aria-label="Autopilot">
      {on.map((d) => (
        <div key={String(d.id)}>
          <b>Autopilot</b> {autopilotLine(d.name ?? '', d.autopilot!)}
          {d.autopilot!.paused_reason && <span class="autopilot-paused"> · {d.autopilot!.paused_reason}</span>}
        </div>
      ))}
    </section>
  );
}
