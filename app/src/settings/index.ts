// To be built: the settings screen.
import type { Settings } from '../api';

export interface SettingsPageProps {
  onSignOut: () => void;
  onAbout: () => void;
  onSettingsSaved: (settings: Settings) => void;
}

export function SettingsPage(_props: SettingsPageProps) {
  return null;
}
